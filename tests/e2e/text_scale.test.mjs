// Larger text from the desktop (GNOME's "Large Text" is a text scaling of
// 1.25; 1.5 is the largest step most users pick): every view stays usable in
// the fixed-size window. Titles and names shorten with an ellipsis or wrap,
// every control stays on screen, and nothing needs a scroll bar that it does
// not need at 1.0. Screenshots of every view at 1.0, 1.25 and 1.5 are kept in
// tests/e2e/artifacts/.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { ENGLISH, Screen, shown, text } from './lib/ui.mjs';
import { simControl } from './lib/simctl.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9853';
let sim;
let ctl;
before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
  // Connected, so the home view shows its cards and the sidebar its codes.
  const answer = await fetch('http://127.0.0.1:9847/api/connect', {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: 'qel://localhost' },
    body: JSON.stringify({ server_id: 'us-new-01' }),
  });
  assert.ok(answer.ok, `connect: ${answer.status}`);
});
after(async () => {
  await closeAll();
  await sim?.stop();
});


// What a user would call broken, measured in the page: controls outside the
// window, text cut without an ellipsis, scroll bars, a page wider than the window.
const PROBLEMS = `
  const out = [];
  const vw = innerWidth, vh = innerHeight;
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && !e.closest('[inert], [aria-hidden="true"]');
  const inWindow = (e) => { const r = e.getBoundingClientRect(); return r.left >= -0.5 && r.top >= -0.5 && r.right <= vw + 0.5 && r.bottom <= vh + 0.5; };
  for (const e of document.querySelectorAll('.titlebar button, .sidebar-btn, .panel-close, .connect-btn, .unreachable button')) {
    if (!visible(e) || e.closest('.panel-open')) continue; // the home view under an open panel
    const name = e.getAttribute('aria-label') || e.title || e.textContent.trim() || e.className;
    if (!inWindow(e)) { out.push('control off screen: ' + name); continue; }
    const r = e.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (top && !e.contains(top) && !top.contains(e)) out.push('control covered: ' + name + ' by ' + top.className);
  }
  // A one-line text cut without an ellipsis.
  for (const e of document.querySelectorAll('.titlebar-label, .sp-name, .panel-header h2, .ms-toggle, .sel-toggle, .btn-label, .label')) {
    if (!visible(e)) continue;
    const cs = getComputedStyle(e);
    if (e.scrollWidth > e.clientWidth + 1 && cs.textOverflow !== 'ellipsis' && cs.whiteSpace === 'nowrap') out.push('cut: ' + e.className + ' "' + e.textContent.trim().slice(0, 30) + '"');
    if (e.clientWidth < 24 && e.textContent.trim() !== '') out.push('squeezed: ' + e.className + ' "' + e.textContent.trim().slice(0, 30) + '" ' + e.clientWidth + 'px');
  }
  if (document.documentElement.scrollWidth > vw + 1) out.push('page wider than the window');
  // Cards whose content runs out of them.
  for (const e of document.querySelectorAll('.status-overlay, .ip-pill, .connect-btn, .sp-row, .sp-auto, .sp-toolbar, .titlebar')) {
    if (visible(e) && e.scrollWidth > e.clientWidth + 1) out.push('content runs out of ' + e.className.split(' ')[0] + ' (' + e.scrollWidth + ' > ' + e.clientWidth + ')');
  }
  const scrolls = (sel, axis) => { const e = document.querySelector(sel); return !!e && visible(e) && (axis === 'x' ? e.scrollWidth > e.clientWidth + 1 : e.scrollHeight > e.clientHeight + 1); };
  if (scrolls('.sidebar', 'y') || scrolls('.sidebar-items', 'y')) out.push('sidebar scrolls');
  if (scrolls('.sidebar-status', 'y')) out.push('status column scrolls');
  if (scrolls('.panel-body', 'x')) out.push('panel scrolls sideways');
  if (scrolls('.home-view', 'y')) out.push('home view scrolls');
  return out;`;

async function openPanel(app, screen, nav) {
  if (await shown(app, '.slide-panel')) {
    await app.execute('document.querySelector(".panel-close").click(); return true;');
    await waitFor(async () => !(await shown(app, '.slide-panel')), { what: 'the panel to close' });
  }
  if (nav === null) return;
  await app.execute('document.querySelector(`.sidebar-btn[data-nav="${arguments[0]}"]`).click(); return true;', nav);
  await waitFor(() => shown(app, '.slide-panel .panel-body'), { what: `the ${nav} panel` });
  await sleep(600); // slid in, content drawn
}

for (const scale of ['1.0', '1.25', '1.5']) {
  appTest(`text scaling ${scale}: every view is usable`, async () => {
    const app = await launchApp({ name: `text-scale-${scale}`, env: { ...ENGLISH, GDK_DPI_SCALE: scale } });
    const screen = new Screen(app);
    await waitFor(() => shown(app, '.sidebar-btn[data-nav="servers"]'), { timeoutMs: 15000, what: 'the servers to load' });
    await sleep(800);
    const problems = {};
    for (const [view, nav] of [['home', null], ['servers', 'servers'], ['settings', 'settings'], ['support', 'support'], ['logs', 'logs']]) {
      await openPanel(app, screen, nav);
      if (view === 'home') await sleep(800); // the map has settled
      await app.screenshot(`text-scale-${scale}-${view}`);
      const found = await app.execute(PROBLEMS);
      if (found.length) problems[view] = found;
    }
    // The unreachable screen.
    await ctl.goAway({ mode: 'refuse' });
    try {
      await screen.waitText(text('conn.title'), 60000);
      await sleep(500);
      await app.screenshot(`text-scale-${scale}-unreachable`);
      const found = await app.execute(PROBLEMS);
      if (found.length) problems.unreachable = found;
    } finally {
      await ctl.comeBack();
    }
    assert.deepEqual(problems, {});
    await app.close();
  });
}
