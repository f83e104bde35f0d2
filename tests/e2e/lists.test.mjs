// The drop-down lists of the servers panel as a user meets them: readable
// (opaque) in every theme and with reduced effects, and answering the
// keyboard alike: arrows move, Enter picks, Escape closes only the list and
// gives the focus back to its button. A screenshot of an open list is kept
// in tests/e2e/artifacts/.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { ENGLISH, Screen, shown } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const KEY = { escape: '\uE00C', down: '\uE015', up: '\uE013', enter: '\uE007', end: '\uE010' };

let sim;
before(async () => {
  sim = await startSim();
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const panelOpen = (app) => shown(app, '.slide-panel .servers-panel');
const focused = (app) => app.execute('return document.activeElement?.className ?? null');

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

const press = (app, element, keys) => app.session.cmd('POST', `/element/${element}/value`, { text: keys });

// The lists whose own background is not fully opaque, in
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

appTest('Escape closes only the open list and gives the focus back to its button; the country list answers the arrows', async () => {
  const app = await launchApp({ name: 'lists-keys', env: ENGLISH });
  const screen = new Screen(app);
  await openServers(app, screen);

  // The sort list: open with the keyboard, Escape closes the list, not the panel.
  const sort = await find(screen, '.sp-filters .sel-toggle');
  await press(app, sort, KEY.down);
  await find(screen, '.sel-dropdown');
  await press(app, sort, KEY.escape);
  await waitFor(async () => !(await shown(app, '.sel-dropdown')), { what: 'the sort list to close' });
  await sleep(200);
  assert.equal(await panelOpen(app), true, 'Escape on the sort list closed the panel');
  assert.match(await focused(app), /sel-toggle/);

  // Opened with the mouse, Escape anywhere closes the list first.
  await screen.click(sort);
  await find(screen, '.sel-dropdown');
  await press(app, await find(screen, '.sp-search input'), KEY.escape);
  await waitFor(async () => !(await shown(app, '.sel-dropdown')), { what: 'the sort list to close' });
  await sleep(200);
  assert.equal(await panelOpen(app), true, 'Escape with the sort list open closed the panel');
  assert.match(await focused(app), /sel-toggle/);

  // The country list: arrows open it and move the highlight, Enter ticks the
  // highlighted box, Escape closes only the list.
  const countries = await find(screen, '.ms-toggle');
  await press(app, countries, KEY.down);
  await waitFor(() => shown(app, '.ms-dropdown'), { what: 'the country list to open' });
  const highlighted = () => app.execute('return [...document.querySelectorAll(".ms-item")].findIndex((e) => e.classList.contains("highlighted"))');
  assert.equal(await highlighted(), 0);
  await press(app, countries, KEY.down + KEY.down);
  assert.equal(await highlighted(), 2);
  await press(app, countries, KEY.up);
  assert.equal(await highlighted(), 1);
  await press(app, countries, KEY.up + KEY.up);
  const count = await app.execute('return document.querySelectorAll(".ms-item").length');
  assert.equal(await highlighted(), count - 1, 'ArrowUp on the first row goes to the last');
  await press(app, countries, KEY.down + KEY.down);
  assert.equal(await highlighted(), 1, 'ArrowDown on the last row goes to the first');
  const name = await app.execute('return document.querySelectorAll(".ms-item")[1].textContent.trim()');
  await press(app, countries, KEY.enter);
  await waitFor(async () => (await app.execute('return document.querySelector(".slide-panel .ms-toggle").textContent.trim()')) === name, { what: `the filter to read ${name}` });
  assert.equal(await shown(app, '.ms-dropdown'), true, 'ticking a box keeps the list open');

  // Escape from a box inside the list, too, closes only the list.
  const box = (await screen.findAll('css selector', '.slide-panel .ms-item input'))[1];
  await press(app, box, KEY.escape);
  await waitFor(async () => !(await shown(app, '.ms-dropdown')), { what: 'the country list to close' });
  await sleep(200);
  assert.equal(await panelOpen(app), true, 'Escape on the country list closed the panel');
  assert.match(await focused(app), /ms-toggle/);

  // With no list open, Escape closes the panel as before.
  await press(app, countries, KEY.escape);
  await waitFor(async () => !(await panelOpen(app)), { what: 'the panel to close' });
  await app.close();
});
