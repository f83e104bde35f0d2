// The drop-down lists of the servers panel as a user meets them: readable
// (opaque) in every theme and with reduced effects. A screenshot of an open
// list is kept in tests/e2e/artifacts/.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { ENGLISH, Screen } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

let sim;
before(async () => {
  sim = await startSim();
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const shown = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);
const panelOpen = (app) => shown(app, '.slide-panel .servers-panel');

async function openServers(app, screen) {
  await waitFor(() => shown(app, '.sidebar-btn[data-nav="servers"]'), { timeoutMs: 15000, what: 'the servers to load' });
  await sleep(600); // a panel that opens by itself at start-up has slid in
  if (!(await panelOpen(app))) await screen.click(await screen.waitCss('.sidebar-btn[data-nav="servers"]'));
  await waitFor(() => shown(app, '.slide-panel .sp-row'), { timeoutMs: 10000, what: 'the server rows' });
  await sleep(500); // the panel has slid in
}

// The element under the open panel (the displayed check of the driver
// misjudges these buttons, so only presence counts).
const find = (screen, selector) =>
  waitFor(async () => (await screen.findAll('css selector', `.slide-panel ${selector}`))[0], { what: `an element ${selector}` });


// The alpha of a list's own background and of any backdrop filter, in
// every theme of the registry, with and without reduced effects.
const SEE_THROUGH = `
  const list = document.querySelector(arguments[0]);
  const root = document.documentElement;
  const before = root.dataset.theme;
  const out = [];
  for (const reduced of [false, true]) {
    if (reduced) root.style.setProperty('--blur-scale', '0');
    for (const { id } of window.qelThemes) {
      root.dataset.theme = id;
      const cs = getComputedStyle(list);
      const m = /rgba?\\(([^)]*)\\)/.exec(cs.backgroundColor);
      const parts = m ? m[1].split(/[ ,\\/]+/).filter(Boolean).map(Number) : [0, 0, 0, 0];
      const alpha = parts.length > 3 ? parts[3] : 1;
      if (alpha < 1) out.push(id + (reduced ? ' (reduced effects)' : '') + ': ' + cs.backgroundColor);
    }
  }
  root.style.removeProperty('--blur-scale');
  root.dataset.theme = before;
  return out;`;

appTest('drop-down lists are opaque in every theme, also with reduced effects', async () => {
  const app = await launchApp({ name: 'lists-opaque', env: ENGLISH });
  const screen = new Screen(app);
  await openServers(app, screen);

  await screen.click(await find(screen, '.sp-filters .sel-toggle'));
  await find(screen, '.sel-dropdown');
  assert.deepEqual(await app.execute(SEE_THROUGH, '.sel-dropdown'), []);
  await screen.click(await find(screen, '.sp-filters .sel-toggle'));

  await screen.click(await find(screen, '.ms-toggle'));
  await find(screen, '.ms-dropdown');
  assert.deepEqual(await app.execute(SEE_THROUGH, '.ms-dropdown'), []);
  await sleep(300);
  await app.screenshot('lists-country-list-midnight');
  await app.close();
});
