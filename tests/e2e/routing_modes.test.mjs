// The routing page's modes, Rocket configs and AI routing, and the ad
// blocking page, against the daemon simulator: pinning a learned route keeps
// it as a rule before the daemon forgets it, the Rocket card alone changes
// no mode, a failed blocklist preparation is retried. Both pages are
// photographed into the test artefacts.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { Screen, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9853';
const ctl = simControl(`http://${CONTROL}`);
let sim;

before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const visible = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);

const calls = async () => (await ctl.requests()).map((r) => ({ ...r, path: r.path.split('?')[0] }));

async function openCategory(app, screen, id) {
  if (!(await visible(app, '.slide-panel .settings-view'))) {
    await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`));
  }
  await screen.click(await screen.waitCss(`.navigation-card[data-category="${id}"]`));
  await waitFor(() => visible(app, `.settings-page[data-category="${id}"]`), { what: `the ${id} page` });
}

/** Scrolls the element into the middle of the panel and photographs the window. */
async function photograph(app, selector, label) {
  await app.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "start" }); return true;', selector);
  await sleep(300);
  await app.screenshot(label);
}

async function connected() {
  const servers = (await (await fetch('http://127.0.0.1:9847/api/servers')).json()).servers;
  await ctl.state({ connected: true, server_id: servers.find((s) => !s.is_home_node).id, ai: { still: true } });
}

appTest('pinning a learned "reject" adds a blocking AI-only rule before the learned route is forgotten', async () => {
  await connected();
  await ctl.state({
    routing_mode: 'ai_routing',
    ai: {
      learned: [
        { pattern: { kind: 'exact_domain', value: 'ads.tracker.example' }, decision: 'reject' },
        { pattern: { kind: 'domain_suffix', value: 'video.example' }, decision: 'tunnel' },
        { pattern: { kind: 'exact_domain', value: 'video.example' }, decision: 'direct' },
      ],
      activity_hosts: 60,
      metrics: { direct_flows: 300, tunnel_flows: 100, direct_bytes: 5 * 1024 ** 3, self_heals: 4, user_fixes: 1 },
    },
  });
  const app = await launchApp({ name: 'routing-pin' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'routing');
  await waitFor(() => visible(app, '.learned-row'), { timeoutMs: 15000, what: 'the learned routes' });
  // Both kinds of one value show.
  const rows = await app.execute('return [...document.querySelectorAll(".learned-row")].map((r) => r.dataset.kind + " " + r.dataset.value)');
  assert.deepEqual(rows, ['exact_domain ads.tracker.example', 'domain_suffix video.example', 'exact_domain video.example']);
  assert.equal(
    await app.execute('return document.querySelector(".ai-metrics").textContent'),
    `${text('ai.metricsDirect', { pct: 75, bytes: '5.0 GB' })} · ${text('ai.metricsSelfHeals', { n: 4 })} · ${text('ai.metricsUserFixes', { n: 1 })}`,
  );
  await photograph(app, '.routing-mode-pane', 'routing-rules-modes');
  await photograph(app, '.ai-routing-pane', 'routing-rules-ai');
  await photograph(app, '.ai-learned', 'routing-rules-ai-learned');

  await ctl.clearRequests();
  await screen.click(await screen.waitCss('.learned-row[data-value="ads.tracker.example"] .learned-pin'));
  await waitFor(async () => !(await visible(app, '.learned-row[data-value="ads.tracker.example"]')), {
    what: 'the pinned route to leave the learned list',
  });
  const log = (await calls()).filter((r) => r.method !== 'OPTIONS');
  const added = log.findIndex((r) => r.method === 'POST' && r.path === '/api/routing/rules');
  const forgotten = log.findIndex((r) => r.method === 'DELETE' && r.path === '/api/ai-routing/learned/one');
  assert.ok(added >= 0 && forgotten > added, `the rule was added (${added}) before the route was forgotten (${forgotten})`);
  assert.deepEqual(log[added].body, { scope: 'ai_only', route: 'reject', pattern: { kind: 'exact_domain', value: 'ads.tracker.example' } });
  assert.deepEqual(log[forgotten].body, { host: 'ads.tracker.example' });
  assert.ok(
    log.slice(forgotten).some((r) => r.method === 'GET' && r.path === '/api/routing/rules'),
    'the manual rules page was reloaded after the pin',
  );
  const rules = await (await fetch('http://127.0.0.1:9847/api/routing/rules?scope=ai_only&q=ads.tracker.example')).json();
  assert.deepEqual(rules.rules.map((r) => [r.route, r.pattern.value]), [['reject', 'ads.tracker.example']]);
  await app.close();
});

appTest('choosing Rocket config without a config opens the configs and sends no mode change; a config in use decides', async () => {
  await connected();
  await ctl.state({ routing_mode: 'full_tunnel', rocket: { configs: [], active_id: null, failing_rule_sets: 1 } });
  const app = await launchApp({ name: 'routing-rocket' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'routing');
  await waitFor(() => app.execute('return document.querySelector(".mode-card[aria-checked=true]")?.dataset.mode ?? null'), {
    what: 'the mode cards',
  });
  await ctl.clearRequests();
  await screen.click(await screen.waitCss('.mode-card[data-mode="rocket_config"]'));
  await waitFor(() => visible(app, '.rocket-none'), { what: 'the empty Rocket section' });
  await sleep(1500);
  const log = await calls();
  assert.deepEqual(log.filter((r) => r.path === '/api/routing-mode' && r.method === 'POST'), []);
  assert.ok(log.some((r) => r.method === 'GET' && r.path === '/api/rocket'));
  assert.equal((await (await fetch('http://127.0.0.1:9847/api/routing-mode')).json()).mode, 'full_tunnel');
  assert.equal(await app.execute('return document.querySelector(".mode-card[aria-checked=true]").dataset.mode'), 'rocket_config');

  await screen.type(await screen.waitCss('.rocket-url'), 'https://lists.example/gfw/rules.conf');
  await screen.click(await screen.waitCss('.rocket-add-btn'));
  // An action taken while only looking at the configs closes them again, as the daemon's mode has not changed.
  await waitFor(async () => !(await visible(app, '.rocket-pane')), { timeoutMs: 15000, what: 'the download to end' });
  assert.equal(await app.execute('return document.querySelector(".mode-message")?.textContent ?? null'), null);
  await screen.click(await screen.waitCss('.mode-card[data-mode="rocket_config"]'));
  await waitFor(() => visible(app, '.rocket-config .rocket-use'), { timeoutMs: 15000, what: 'the added config' });
  assert.equal(await app.execute('return document.querySelector(".rocket-incomplete")?.textContent ?? null'), text('rocket.incomplete', { n: 1 }));
  await screen.click(await screen.waitCss('.rocket-config .rocket-use'));
  await waitFor(() => visible(app, '.rocket-in-use'), { timeoutMs: 15000, what: 'the config in use' });
  assert.equal((await (await fetch('http://127.0.0.1:9847/api/routing-mode')).json()).mode, 'rocket_config');
  // The sidebar's routing-mode code follows the status.
  await waitFor(
    () => app.execute('return [...document.querySelectorAll(".status-indicator")].some((e) => e.textContent.includes("RKT"))'),
    { timeoutMs: 15000, what: 'the RKT indicator' },
  );
  await photograph(app, '.rocket-pane', 'routing-rules-rocket');
  await app.close();
});

appTest('a failed blocklist preparation leaves the tiers locked until Retry prepares all three', async () => {
  await connected();
  await ctl.state({ ad_blocking: { fail_prepare: 'normal', preset: 'off' } });
  const app = await launchApp({ name: 'ad-blocking' });
  const screen = new Screen(app);
  await ctl.clearRequests();
  await openCategory(app, screen, 'ad-blocking');
  const error = await waitFor(() => app.execute('return document.querySelector(".ad-blocking-error")?.textContent ?? null'), {
    timeoutMs: 15000,
    what: 'the preparation failure',
  });
  assert.equal(error, 'Could not download the normal blocklist: connection timed out');
  const prepared = (await calls()).filter((r) => r.path === '/api/ad-blocking/prepare').map((r) => r.body.preset);
  assert.deepEqual(prepared, ['light', 'normal']);
  assert.equal(await app.execute('return [...document.querySelectorAll("input[name=ad-blocking-preset]")].every((r) => r.disabled)'), true);
  await app.screenshot('ad-blocking-failed');

  await ctl.state({ ad_blocking: { fail_prepare: null } });
  await ctl.clearRequests();
  await screen.clickButton(text('adBlocking.retry'));
  await waitFor(() => app.execute('return [...document.querySelectorAll("input[name=ad-blocking-preset]")].every((r) => !r.disabled)'), {
    timeoutMs: 15000,
    what: 'the tiers to unlock',
  });
  assert.deepEqual(
    (await calls()).filter((r) => r.path === '/api/ad-blocking/prepare').map((r) => r.body.preset),
    ['light', 'normal', 'pro'],
  );
  await screen.click(await screen.waitCss('#ad-blocking-normal-label'));
  const status = await waitFor(
    () => app.execute('const s = document.querySelector(".ad-blocking-status")?.textContent ?? ""; return s.includes("Updated") && s;'),
    { timeoutMs: 15000, what: 'the status line' },
  );
  assert.match(status, /^121877 domains · Updated /);
  await waitFor(
    () => app.execute('return [...document.querySelectorAll(".status-indicator")].some((e) => e.textContent.includes("ADB"))'),
    { timeoutMs: 15000, what: 'the ADB indicator' },
  );
  await app.screenshot('ad-blocking');
  await app.close();
});
