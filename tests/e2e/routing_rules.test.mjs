// The manual routing rules on the settings page "Routing Rules" against the
// daemon simulator: adding with a long list lands on the last page, editing
// and removing, a blocked rule that stays blocked through an edit, and the
// text editor that reads a list longer than one answer whole (or refuses to
// save one it could not read) and saves the text exactly as typed. The page
// is photographed into the test artefacts.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { Screen, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9852';

let sim;
let ctl;

before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const visible = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);

const shown = (app, selector) => app.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', selector);

const ruleValues = (app) =>
  app.execute('return [...document.querySelectorAll(".manual-rules .rule-line .rule-value")].map((e) => e.textContent)');

const calls = async (method, path) =>
  (await ctl.requests()).filter((r) => r.method === method && r.path.split('?')[0].startsWith(path));

async function daemonRules(query) {
  const res = await fetch(`${sim.url}/api/routing/rules?${query}`);
  return (await res.json()).rules;
}

async function openRouting(app, screen) {
  await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`));
  await screen.click(await screen.waitCss('.navigation-card[data-category="routing"]'));
  await waitFor(() => visible(app, '.settings-page[data-category="routing"] .manual-rules'), { what: 'the manual rules' });
}

/** The rule row showing `value`, as a CSS selector for this moment. */
async function rowOf(app, value) {
  const index = await waitFor(
    async () => {
      const i = (await ruleValues(app)).indexOf(value);
      return i >= 0 ? i + 1 : null;
    },
    { what: `the rule ${value}` },
  );
  return `.manual-rules .rules-list > .rule-row:nth-child(${index})`;
}

appTest('adds with 120 rules present and lands on the last page, edits, removes, and keeps a blocked rule blocked', async () => {
  await ctl.rules('clear');
  await ctl.rules('seed', { count: 120 });
  const app = await launchApp({ name: 'routing-rules' });
  const screen = new Screen(app);
  await openRouting(app, screen);
  const range = (from, to, total) => text('pager.range', { from, to, total });
  await waitFor(async () => (await shown(app, '.manual-rules .pager-range')) === range(1, 50, 120), { what: 'the first page' });

  // Add: the list moves to the last page, where the new rule is.
  await ctl.clearRequests();
  const input = await screen.waitCss('.manual-rules .rules-add-value');
  await screen.type(input, ' e2e-added.example ');
  await screen.enter(input);
  await waitFor(async () => (await shown(app, '.manual-rules .pager-range')) === range(101, 121, 121), { what: 'the last page' });
  await waitFor(async () => (await ruleValues(app)).at(-1) === 'e2e-added.example', { what: 'the new rule last' });
  assert.equal(await screen.value(input), '');
  const [post] = await calls('POST', '/api/routing/rules');
  assert.deepEqual(post.body, { scope: 'general', route: 'direct', pattern: { kind: 'domain_suffix', value: 'e2e-added.example' } });
  // The page past every page first (a state revision may ask for it again),
  // then the last page.
  const pages = (await calls('GET', '/api/routing/rules')).map((r) => new URL(r.path, sim.url).searchParams.get('offset'));
  const sentinel = String(Number.MAX_SAFE_INTEGER * 50);
  assert.equal(pages[0], sentinel);
  assert.deepEqual(pages.filter((p) => p !== sentinel).slice(0, 1), ['100']);

  // Edit it in place.
  let row = await rowOf(app, 'e2e-added.example');
  await screen.click(await screen.waitCss(`${row} .rule-edit`));
  const field = await screen.waitCss(`${row} .rule-value-input`);
  await screen.type(field, 'e2e-edited.example');
  await screen.click(await screen.waitCss(`${row} .rule-save`));
  await waitFor(async () => (await ruleValues(app)).includes('e2e-edited.example'), { what: 'the edited rule' });
  const [patch] = await calls('PATCH', '/api/routing/rules/');
  assert.deepEqual(patch.body, { scope: 'general', route: 'direct', pattern: { kind: 'domain_suffix', value: 'e2e-edited.example' } });

  // Remove it.
  row = await rowOf(app, 'e2e-edited.example');
  await screen.click(await screen.waitCss(`${row} .rule-remove`));
  await waitFor(async () => (await shown(app, '.manual-rules .pager-range')) === range(101, 120, 120), { what: 'the rule removed' });
  assert.equal((await ruleValues(app)).includes('e2e-edited.example'), false);
  assert.equal((await daemonRules('q=e2e-')).length, 0);

  // A blocked rule (as pinning a learned "reject" makes one) shows as blocked and stays blocked.
  await fetch(`${sim.url}/api/routing/rules`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ scope: 'ai_only', route: 'reject', pattern: { kind: 'exact_domain', value: 'ads.tracker.example' } }),
  });
  await screen.click(await screen.waitCss('.manual-rules [data-scope="ai_only"]'));
  row = await rowOf(app, 'ads.tracker.example');
  assert.equal(await shown(app, `${row} .route-badge`), text('rules.routeReject'));
  assert.equal(await app.execute('return document.querySelector(arguments[0]).classList.contains("route-reject")', `${row} .route-badge`), true);
  await app.screenshot('routing-rules');
  await screen.click(await screen.waitCss(`${row} .rule-edit`));
  assert.equal(await shown(app, `${row} .rule-field:nth-child(2) .sel-toggle`), text('rules.routeReject'));
  await screen.type(await screen.waitCss(`${row} .rule-value-input`), 'ads2.tracker.example');
  await screen.click(await screen.waitCss(`${row} .rule-save`));
  await waitFor(async () => (await ruleValues(app)).includes('ads2.tracker.example'), { what: 'the edited blocked rule' });
  const blocked = (await daemonRules('scope=ai_only&q=ads2.tracker')).map((r) => r.route);
  assert.deepEqual(blocked, ['reject']);
  row = await rowOf(app, 'ads2.tracker.example');
  assert.equal(await shown(app, `${row} .route-badge`), text('rules.routeReject'));
  await app.close();
});

appTest('the text editor reads a long list whole, refuses to save one it could not read, and saves the text exactly', async () => {
  await ctl.rules('clear');
  await ctl.rules('options', { max_answer: 500 });
  await ctl.rules('seed', { count: 3000 });
  await ctl.rules('fail-page', { offset: 1000 });
  const app = await launchApp({ name: 'routing-rules-text' });
  const screen = new Screen(app);
  await openRouting(app, screen);
  await screen.click(await screen.waitCss('.manual-rules [data-view="text"]'));
  const error = await waitFor(() => shown(app, '.rules-text-editor .text-error'), { what: 'the failed read' });
  assert.equal(error, 'Simulated failure');
  const state = () =>
    app.execute(`
      const area = document.querySelector('.rules-text');
      return { count: document.querySelector('.text-count').textContent.trim(), area: area.disabled,
               save: document.querySelector('.text-save').disabled };`);
  assert.deepEqual(await state(), { count: text('rules.textCount', { n: 0 }), area: true, save: true });

  // Choosing the list again reads it again, whole this time.
  await screen.click(await screen.waitCss('.rules-text-editor [data-route="direct"]'));
  await waitFor(async () => !(await state()).area, { what: 'the whole list' });
  assert.equal(await shown(app, '.rules-text-editor .text-count'), text('rules.textCount', { n: 3000 }));
  assert.equal(await visible(app, '.rules-text-editor .text-error'), false);

  // A list this long sits in the text area a window at a time; an edit at
  // its end, after a jump there, reaches the daemon with the rest intact.
  const area = await screen.waitCss('.rules-text');
  const whole = (await ctl.rules()).count;
  assert.equal(whole, 3000);
  // Focused as a click in its visible part would: the text area is far taller
  // than its scroller, so its middle is out of sight.
  await app.execute('document.querySelector(".rules-text").focus(); return true;');
  await screen.session.cmd('POST', `/element/${area}/value`, { text: '\uE009\uE010\uE009' });
  await screen.session.cmd('POST', `/element/${area}/value`, { text: '\uE007last.example' });
  await waitFor(async () => (await shown(app, '.rules-text-editor .text-count')) === text('rules.textCount', { n: 3001 }), {
    what: 'the line added at the end',
  });
  await screen.click(await screen.waitCss('.rules-text-editor .text-save'));
  await waitFor(async () => (await shown(app, '.rules-text-editor .text-status')) === text('rules.textSaved', { n: 3001 }), {
    timeoutMs: 15000,
    what: 'the longer list saved',
  });
  const sent = (await ctl.rules()).last_bulk.text.split('\n');
  assert.equal(sent.length, 3001);
  assert.equal(sent.at(-1), 'last.example');
  assert.deepEqual(sent.slice(0, -1), [...sent.slice(0, -1)].sort());

  // Select all and type: the whole list is replaced, not only the window.
  await screen.type(area, 'zeta.example\uE007\uE007   # mine\uE007  alpha.example  ');
  const typed = await screen.value(area);
  assert.equal(typed, 'zeta.example\n\n   # mine\n  alpha.example  ');
  assert.equal(await shown(app, '.rules-text-editor .text-count'), text('rules.textCount', { n: 2 }));
  assert.equal(await app.execute('return document.querySelector(".manual-rules [data-scope=ai_only]").disabled'), true);
  await app.screenshot('routing-rules-text-editor');
  await screen.click(await screen.waitCss('.rules-text-editor .text-save'));
  await waitFor(async () => (await shown(app, '.rules-text-editor .text-status')) === text('rules.textSaved', { n: 2 }), {
    timeoutMs: 15000,
    what: 'the saved list',
  });
  assert.equal((await ctl.rules()).last_bulk.text, typed);
  assert.equal(await screen.value(area), 'alpha.example\nzeta.example');
  assert.deepEqual((await daemonRules('scope=general&route=direct&kind=domain_suffix')).map((r) => r.pattern.value).sort(), [
    'alpha.example',
    'zeta.example',
  ]);
  await sleep(100);
  await app.close();
});
