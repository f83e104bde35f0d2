// The logs panel against the daemon stand-in: the four log streams each
// under its own tab, a slow answer of a tab that was left, copying the whole
// log, the 3 s refresh that ends with the panel, and the outbounds table that
// loads only while it is shown. The tests share one program and one daemon.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9852';
const API = 'http://127.0.0.1:9847';
const MARKERS = { main: 'marker-of-main', flows: 'marker-of-flows', home: 'marker-of-home' };
let sim;
let ctl;
let app;
let screen;


before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
  await ctl.post('state', { connected: true });
  // No lines of their own meanwhile, so that the markers stay near the end of each stream.
  await ctl.post('diagnostics/logs/options', { keep: 3000, answer_lines: 3000, ambient: false });
  for (const [stream, marker] of Object.entries(MARKERS)) {
    await ctl.post('diagnostics/logs/fill', { stream, count: 2500 });
    await ctl.post('diagnostics/logs/append', { stream, lines: [`[Info] ${marker}`] });
  }
  app = await launchApp({ name: 'logs', env: ENGLISH });
  screen = new Screen(app);
  await waitFor(() => app.execute('return !!document.querySelector(".home-view")'), { timeoutMs: 20000, what: 'home' });
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const outputText = () => app.execute('const o = document.querySelector(".log-output"); return o ? o.textContent : null;');
const isOpen = () => app.execute('return !!document.querySelector(".slide-panel .logs-view")');

async function openLogs() {
  if (await isOpen()) return;
  await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.logs')}"]`));
  await waitFor(isOpen, { what: 'the logs panel' });
  await sleep(500);
}

async function closePanel() {
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await waitFor(async () => !(await isOpen()), { what: 'the panel to close' });
  // Let it finish sliding out.
  await sleep(800);
}

const clickTab = (id) => app.execute(`document.querySelector('[role="tab"][data-tab="${id}"]').click(); return true;`);

const logRequests = async (kind) => (await ctl.requests()).filter((r) => r.path.startsWith(`/api/${kind}`));

appTest('each stream shows under its own tab, coloured, with only the lines near the view in the page', async () => {
  await openLogs();
  const tabs = await app.execute('return [...document.querySelectorAll("[role=tab]")].map((b) => b.textContent)');
  assert.deepEqual(tabs, ['Daemon', 'Connections', 'Home node', 'All', 'Outbounds']);
  for (const [tab, label] of [['main', 'daemon'], ['flows', 'connections'], ['home', 'home-node'], ['all', 'all']]) {
    await clickTab(tab);
    // Under All, the newest lines of the three streams: whichever marker ended up last.
    const own = tab === 'all' ? null : MARKERS[tab];
    const wanted = own === null ? Object.values(MARKERS) : [own];
    await waitFor(
      async () => {
        const shown = (await outputText()) ?? '';
        return wanted.some((m) => shown.includes(m));
      },
      { timeoutMs: 10000, what: `the ${tab} lines` },
    );
    if (tab !== 'all') {
      const others = Object.values(MARKERS).filter((m) => m !== own);
      const shown = await outputText();
      for (const m of others) assert.ok(!shown.includes(m), `${tab} shows ${m}`);
    }
    const measure = () =>
      app.execute(`
        const o = document.querySelector('.log-output');
        return { entries: o.querySelectorAll('.entry').length, lines: Number(o.dataset.lines),
                 atEnd: Math.abs(o.scrollTop + o.clientHeight - o.scrollHeight) < 4 };`);
    // Following scrolls to the end in the frame after the lines are laid out.
    let counts = await measure();
    for (let i = 0; i < 20 && !counts.atEnd; i++) {
      await sleep(100);
      counts = await measure();
    }
    assert.ok(counts.lines >= 2500, JSON.stringify(counts));
    assert.ok(counts.entries > 5 && counts.entries < 250, JSON.stringify(counts));
    assert.ok(counts.atEnd, `follow keeps the ${tab} output at its end`);
    await app.screenshot(`logs-tab-${label}`);
  }
  await clickTab('flows');
  await waitFor(async () => (await outputText())?.includes(MARKERS.flows), { what: 'the connection lines' });
  const classes = await app.execute(`
    return [...new Set([...document.querySelectorAll('.log-output .entry span')].flatMap((s) => [...s.classList]))]
      .filter((c) => !c.startsWith('svelte-'));`);
  for (const cls of ['ts', 'proto-tcp', 'addr', 'arrow', 'bracket', 'tag-tun']) assert.ok(classes.includes(cls), cls);
});

appTest('switching tabs while a slow answer is on its way never shows it under the new tab', async () => {
  await openLogs();
  await clickTab('main');
  await waitFor(async () => (await outputText())?.includes(MARKERS.main), { what: 'the daemon lines' });
  await ctl.post('diagnostics/logs/delay', { stream: 'flows', ms: 2500, count: 1 });
  await clickTab('flows');
  await sleep(200);
  await clickTab('main');
  const until = Date.now() + 4000;
  while (Date.now() < until) {
    const shown = (await outputText()) ?? '';
    assert.ok(!shown.includes(MARKERS.flows), 'a connection line under the Daemon tab');
    await sleep(100);
  }
  assert.ok((await outputText()).includes(MARKERS.main));
  assert.equal(await app.execute('return document.querySelector("[role=tab][aria-selected=true]").dataset.tab'), 'main');
});

appTest('Copy puts the daemon context and the lines of every stream on the clipboard', async () => {
  await openLogs();
  // A log that holds still: no connection lines, no lines of its own.
  await ctl.post('state', { connected: false });
  await ctl.post('diagnostics/logs/options', { ambient: false });
  await clickTab('flows');
  const copy = await screen.waitCss('[data-action="copy"]');
  await screen.click(copy);
  await waitFor(async () => (await screen.textOf(copy)) === 'Copied!', { what: 'Copied!' });
  const expected = await (await fetch(`${API}/api/logs`)).json();
  const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  assert.ok(expected.context.length > 0);
  assert.equal(clip, [...expected.context, ...expected.lines].join('\n'));
  await waitFor(async () => (await screen.textOf(copy)) === 'Copy', { timeoutMs: 4000, what: 'Copy again' });
  await ctl.post('diagnostics/logs/options', { ambient: true });
  await ctl.post('state', { connected: true });
});

appTest('the log refreshes every 3 s while the panel is open and stops when it closes', async () => {
  await openLogs();
  await clickTab('main');
  await ctl.clearRequests();
  await sleep(7000);
  const open = await logRequests('logs');
  assert.ok(open.length >= 2 && open.length <= 3, `requests while open: ${open.length}`);
  assert.ok(open.every((r) => r.path === '/api/logs?stream=main'));

  await closePanel();
  await ctl.clearRequests();
  await sleep(7000);
  assert.equal((await logRequests('logs')).length, 0);

  // Auto-refresh off: the opening's one read, then nothing.
  await openLogs();
  await app.execute('document.querySelector(".toolbar .inline-switch input").click(); return true;');
  await ctl.clearRequests();
  await sleep(4000);
  assert.equal((await logRequests('logs')).length, 0);
  await app.execute('document.querySelector(".toolbar .inline-switch input").click(); return true;');
  await closePanel();
});

appTest('the outbounds table loads every 3 s only while it is shown', async () => {
  await openLogs();
  await clickTab('outbounds');
  await waitFor(() => app.execute('return document.querySelectorAll(".monitor .ob-row").length >= 4'), {
    what: 'the outbound rows',
  });
  const chips = await app.execute('return [...document.querySelectorAll(".monitor .chip")].map((c) => c.textContent)');
  assert.ok(chips.includes('ok'), chips.join());
  await app.screenshot('logs-tab-outbounds');

  await ctl.clearRequests();
  await sleep(7000);
  const shown = await logRequests('outbounds');
  assert.ok(shown.length >= 2 && shown.length <= 3, `outbounds reads while shown: ${shown.length}`);
  assert.equal((await logRequests('logs')).length, 0);

  await clickTab('main');
  await ctl.clearRequests();
  await sleep(4000);
  assert.equal((await logRequests('outbounds')).length, 0);
  assert.ok((await logRequests('logs')).length >= 1);

  await clickTab('outbounds');
  await sleep(500);
  await closePanel();
  await ctl.clearRequests();
  await sleep(4000);
  assert.equal((await logRequests('outbounds')).length, 0);
  assert.equal((await logRequests('logs')).length, 0);
  // Leave the next opening on the daemon's lines.
  await openLogs();
  await clickTab('main');
  await closePanel();
});
