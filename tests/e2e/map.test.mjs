// The world map as a user sees it once connected: the camera frames the
// route the same way whether the daemon was reached at start-up or from the
// unreachable screen's remote tab, and the name pills stay inside the map
// and clear of the cards in front of it.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { ENGLISH, Screen, shown, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const HOST = '127.0.0.2:9847';
let remote;
let local;
before(async () => {
  // Two machines in different places: the local daemon's in Sydney, the
  // remote one's in Berlin.
  remote = await startSim({ host: '127.0.0.2', args: ['--seed', '4'] });
});
after(async () => {
  await closeAll();
  await remote?.stop();
  await local?.stop();
});


// The pills and the cards, in CSS pixels relative to the map.
const LAYOUT = `
  const map = document.querySelector('.home-view .map-container');
  if (!map) return null;
  const m = map.getBoundingClientRect();
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left - m.left, top: r.top - m.top, right: r.right - m.left, bottom: r.bottom - m.top }; };
  return {
    width: m.width,
    height: m.height,
    labels: [...map.querySelectorAll('.server-label:not(.pill-probe)')].map((e) => ({ kind: e.className.match(/\\b(user|active|passive)\\b/)?.[1] ?? 'server', text: e.textContent, ...box(e) })),
    cards: [...document.querySelectorAll('.home-view .ip-pill, .home-view .status-overlay, .home-view .connect-btn')].map(box),
  };`;

async function connectDaemon(host) {
  const answer = await fetch(`http://${host}/api/connect`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: 'qel://localhost' },
    body: JSON.stringify({ server_id: 'us-new-01' }),
  });
  assert.ok(answer.ok, `connect ${host}: ${answer.status} ${await answer.text()}`);
}

/** Waits until the pills have stopped moving, and returns the layout. */
async function settledLayout(app) {
  let last = null;
  let still = 0;
  await waitFor(
    async () => {
      const now = await app.execute(LAYOUT);
      const same = now && last && JSON.stringify(now) === JSON.stringify(last);
      still = same ? still + 1 : 0;
      last = now;
      return still >= 4 && now.labels.some((l) => l.kind === 'user') && now.labels.some((l) => l.kind === 'active');
    },
    { timeoutMs: 20000, intervalMs: 250, what: 'the map to settle with the "You" and server pills' },
  );
  return last;
}

function assertClear(layout, where) {
  for (const l of layout.labels) {
    assert.ok(l.left >= 0 && l.right <= layout.width && l.top >= 0 && l.bottom <= layout.height, `${where}: "${l.text}" is cut by the map's edge: ${JSON.stringify(l)} in ${layout.width}x${layout.height}`);
    for (const c of layout.cards) {
      const overlaps = l.left < c.right && l.right > c.left && l.top < c.bottom && l.bottom > c.top;
      assert.ok(!overlaps, `${where}: "${l.text}" lies under a card: ${JSON.stringify(l)} / ${JSON.stringify(c)}`);
    }
  }
}

appTest('after a remote connect from the unreachable screen the map frames the route as after a fresh start', async () => {
  // Both daemons are connected when the app reaches them. First the local
  // one, until it goes away.
  local = await startSim({ args: ['--seed', '1'] });
  await connectDaemon('127.0.0.1:9847');
  await connectDaemon(HOST);
  const app = await launchApp({ name: 'map-remote', env: ENGLISH });
  const screen = new Screen(app);
  // (A servers panel that opens by itself at start-up covers the map: close it.)
  await waitFor(
    async () => {
      if (await shown(app, '.slide-panel')) await app.execute('document.querySelector(".panel-close").click(); return true;');
      return shown(app, '.home-view .server-label.user');
    },
    { timeoutMs: 20000, intervalMs: 300, what: 'the "You" pill from the local daemon' },
  );
  await local.stop();
  local = null;
  await screen.waitText(text('conn.title'), 60000);
  await screen.clickButton(text('conn.remote'));
  await screen.type(await screen.waitCss('input[placeholder="192.168.1.1:9847"]'), HOST);
  await screen.clickButton(text('connect.connect'));

  await waitFor(() => shown(app, '.status-overlay'), { timeoutMs: 20000, what: 'the connection' });
  const afterConnect = await settledLayout(app);
  await app.screenshot('map-after-remote-connect');
  assertClear(afterConnect, 'after the remote connect');

  // The same connection after a fresh start of the page.
  await app.execute('location.reload(); return true;');
  await app.waitForPage();
  await waitFor(() => shown(app, '.status-overlay'), { timeoutMs: 20000, what: 'the connection after the reload' });
  const afterReload = await settledLayout(app);
  assertClear(afterReload, 'after a reload');
  const pos = (layout, kind) => layout.labels.find((l) => l.kind === kind);
  for (const kind of ['user', 'active']) {
    const a = pos(afterConnect, kind);
    const b = pos(afterReload, kind);
    assert.ok(Math.abs(a.left - b.left) < 3 && Math.abs(a.top - b.top) < 3, `the ${kind} pill moved: ${JSON.stringify(a)} then ${JSON.stringify(b)}`);
  }
  await app.close();
});
