// The frame of the window as a user meets it: the main layout and its title
// with the daemon running, the "Can't reach the VPN service" screen without
// it, the way back from there, panels and the window controls. Screenshots of
// the main screen in a dark and a light theme and of the unreachable screen
// are kept in tests/e2e/artifacts/.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { ENGLISH, Screen, shown, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

let sim = null;

after(async () => {
  await closeAll();
  await sim?.stop();
});

const title = (app) => app.execute('return document.title');
const liveText = (app) => app.execute('return document.querySelector("#app > [aria-live]")?.textContent ?? null');
const panelTitle = (app) => app.execute('return document.querySelector("#slide-panel-title")?.textContent ?? null');

async function waitMainLayout(app) {
  await waitFor(async () => (await liveText(app)) === text('a11y.connected'), { timeoutMs: 15000, what: 'the connection' });
  assert.equal(await shown(app, 'nav.sidebar'), true);
  assert.equal(await shown(app, 'main.main-content'), true);
  assert.equal(await shown(app, '.titlebar'), true);
}

/**
 * Start-up may open the servers panel by itself (servers known, nothing to
 * reconnect to, if the servers arrived before the settings); close it.
 */
async function closePanel(app, screen) {
  await waitFor(() => shown(app, '.sidebar-btn[data-nav="servers"]'), { what: 'the servers to load' });
  await sleep(600); // the settings, and a panel that opens, have arrived and slid in
  if ((await panelTitle(app)) === null) return;
  await screen.click(await screen.waitCss('.panel-close'));
  await waitFor(async () => (await panelTitle(app)) === null, { what: 'the panel to close' });
}

appTest('with the daemon: main layout, title, panels, and screenshots in a dark and a light theme', async () => {
  sim = await startSim();
  const app = await launchApp({ name: 'shell-main', env: ENGLISH });
  const screen = new Screen(app);
  await waitMainLayout(app);
  await closePanel(app, screen);
  await waitFor(async () => (await title(app)) === 'Qelnet Lumo: disconnected', { what: 'the document title' });
  const label = await app.execute('return document.querySelector(".titlebar-label").textContent');
  assert.match(label, /^Qelnet Lumo \d+\.\d+\.\d+/);

  // A panel from the sidebar: its title joins the document title; Escape
  // closes it and hands the focus back to the entry.
  const entry = await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`);
  await screen.click(entry);
  await waitFor(async () => (await panelTitle(app)) === text('nav.settings'), { what: 'the settings panel' });
  assert.equal(await title(app), `Qelnet Lumo: disconnected \u2014 ${text('nav.settings')}`);
  assert.equal(await app.execute('return document.activeElement.classList.contains("panel-close")'), true);
  await app.execute(
    'document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })); return true;',
  );
  await waitFor(async () => (await panelTitle(app)) === null, { what: 'Escape to close the panel' });
  assert.equal(await app.execute('return document.activeElement.getAttribute("title")'), text('nav.settings'));
  assert.equal(await title(app), 'Qelnet Lumo: disconnected');

  // A dark and a light theme; the stored choice applies before the first drawing.
  for (const theme of ['midnight', 'daylight']) {
    await app.execute('localStorage.setItem("qel.theme", arguments[0]); location.reload(); return true;', theme);
    await app.waitForPage();
    await waitMainLayout(app);
    await closePanel(app, screen);
    assert.equal(await app.execute('return document.documentElement.dataset.theme'), theme);
    await sleep(800); // let the map settle
    await app.screenshot(`shell-main-${theme}`);
  }
  await app.close();
  await sim.stop();
  sim = null;
});

appTest('without the daemon: the unreachable screen, which goes away by itself once the daemon runs', async () => {
  await sim?.stop();
  sim = null;
  const app = await launchApp({ name: 'shell-unreachable', env: ENGLISH });
  const screen = new Screen(app);
  // Five probes a second apart, each refused at once.
  await screen.waitText(text('conn.title'), 15000);
  assert.equal(await shown(app, 'nav.sidebar'), false);
  assert.equal(await shown(app, 'main'), false);
  assert.equal(await shown(app, '.titlebar'), true);
  assert.equal(await liveText(app), text('a11y.disconnected'));
  assert.equal(await title(app), 'Qelnet Lumo: disconnected');
  assert.ok(await screen.button(text('connect.connect')));
  await app.screenshot('shell-unreachable');

  // An address is needed on the remote tab; the error goes with a tab change.
  await screen.clickButton(text('conn.remote'));
  await screen.clickButton(text('connect.connect'));
  await screen.waitText(text('conn.errNoAddress'));
  await screen.clickButton(text('conn.local'));
  await waitFor(async () => !(await app.execute('return document.body.textContent')).includes(text('conn.errNoAddress')), {
    what: 'the error to clear',
  });

  sim = await startSim();
  await waitFor(async () => (await liveText(app)) === text('a11y.connected'), { timeoutMs: 12000, what: 'the automatic retry' });
  assert.equal(await shown(app, 'nav.sidebar'), true);
  await app.close();
  await sim.stop();
  sim = null;
});

appTest('the close button ends the program with exit code 0', async () => {
  await sim?.stop();
  sim = null;
  const app = await launchApp({ name: 'shell-close', env: ENGLISH });
  const screen = new Screen(app);
  const close = await screen.waitCss(`.titlebar button[aria-label="${text('chrome.closeWindow')}"]`);
  try {
    await screen.click(close);
  } catch {
    // the program may end before the driver has its answer
  }
  assert.equal(await app.waitExit(10000), 0);
  await app.close();
});
