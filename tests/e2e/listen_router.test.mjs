// Letting other devices in, as a user sees it: the listen settings with
// their login and the wait for the restarted daemon (back, not answering,
// gone for good), an interface that goes away, and router mode switched on
// for the first time with LAN DNS on a taken port 53. The tests run in
// order against one program and one simulator.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { openCategory } from './lib/settings.mjs';
import { ENGLISH, Screen, shown as visible, text } from './lib/ui.mjs';
import { waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9854';
const LOGIN_PASSWORD = 'lässig-✓';

let sim;
let ctl;
let app;
let screen;

before(async () => {
  // The control port stays up while the API restarts.
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
  app = await launchApp({ name: 'listen-router', env: ENGLISH });
  screen = new Screen(app);
  await waitFor(() => app.execute('return !!document.querySelector(".sidebar-btn")'), { timeoutMs: 20000, what: 'the main screen' });
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

const pane = '.settings-page .listen-settings';
const saveButton = () =>
  app.execute(`const b = document.querySelector('${pane} .listen-save'); return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;`);
const statusLine = () => app.execute(`return document.querySelector('${pane} .listen-status')?.textContent.trim() ?? null`);
const posts = async (path) => (await ctl.requests()).filter((r) => r.method === 'POST' && r.path.split('?')[0] === path);
const unreachableShown = () =>
  app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title'));

/** Picks an option of the select in `scope` by the text it shows. */
async function choose(scope, label) {
  await app.execute(`document.querySelector('${scope} .sel-toggle').click(); return true;`);
  await waitFor(
    () =>
      app.execute(
        `const item = [...document.querySelectorAll('${scope} .sel-item')].find((b) => b.textContent.trim() === arguments[0]);
         if (!item) return false; item.click(); return true;`,
        label,
      ),
    { what: `the option ${label}` },
  );
}

async function typeInto(name, value) {
  await screen.type(await screen.waitCss(`${pane} input[name="${name}"]`), value);
}

appTest('listening on a network needs a login; Save & Restart waits for the daemon to come back', async () => {
  await openCategory(app, screen, 'remote');
  await screen.waitCss(pane);
  assert.equal(await saveButton(), null, 'nothing to save yet');
  await choose(pane, 'wlan0 (192.168.1.57)');
  await waitFor(async () => (await saveButton())?.disabled === true, { what: 'a save button that waits for a login' });
  assert.equal(await app.execute(`return document.querySelector('${pane} .listen-block')?.textContent.trim()`), text('lan.needCredentials'));
  assert.equal(await app.execute(`return document.querySelector('${pane} input[name="listen-password"]').getAttribute('autocomplete')`), 'off');

  await typeInto('listen-username', 'admin');
  assert.equal((await saveButton()).disabled, true, 'a user name alone does not open the port');
  await typeInto('listen-password', LOGIN_PASSWORD);
  assert.deepEqual(await saveButton(), { text: text('lan.saveRestart'), disabled: false });
  await app.screenshot('listen-before-save');

  await ctl.clearRequests();
  await app.execute(`document.querySelector('${pane} .listen-save').click(); return true;`);
  await waitFor(async () => (await saveButton())?.text === text('lan.restarting'), { what: 'the wait for the restart' });
  assert.equal((await saveButton()).disabled, true);
  await app.screenshot('listen-restarting');
  await waitFor(async () => (await statusLine()) === `${text('lan.listening', { ip: '192.168.1.57' })}`, {
    timeoutMs: 40000,
    what: 'the daemon back, listening',
  });
  await waitFor(async () => (await saveButton()) === null, { what: 'the button to go once saved' });
  assert.equal(await screen.value(await screen.waitCss(`${pane} input[name="listen-password"]`)), '');

  const [post] = await posts('/api/listen');
  assert.equal(post.raw, JSON.stringify({ interface: 'wlan0', username: 'admin', password: LOGIN_PASSWORD }));
  assert.equal(Buffer.from(post.raw, 'utf8').length, post.headers['content-length'] * 1);
  assert.ok((await ctl.requests()).some((r) => r.path === '/api/version' && r.at > post.at), 'the daemon was asked for again');
  assert.equal(await unreachableShown(), false);
  await app.screenshot('listen-listening');
});

appTest('an interface that went away reads as not available until it is back', async () => {
  await ctl.state({ interfaces: [{ name: 'eth0', ip: '192.168.1.23', wan: true }, { name: 'enx0050b6', ip: '10.42.0.1' }] });
  await waitFor(async () => (await statusLine()) === text('lan.ifaceUnavailable'), { timeoutMs: 20000, what: 'the interface to be missed' });
  await app.screenshot('listen-interface-gone');
  await ctl.state({ interfaces: 'desktop' });
  await waitFor(async () => (await statusLine()) === text('lan.listening', { ip: '192.168.1.57' }), { timeoutMs: 20000, what: 'the interface back' });
});

appTest('a daemon that does not answer after the restart: the pane gives up and says so', async () => {
  // The API comes back, but its version question keeps failing.
  await ctl.fail({ count: 15, status: 503, error: 'starting', path: '/api/version' });
  await ctl.clearRequests();
  await choose(pane, text('lan.disabled'));
  await waitFor(async () => (await saveButton())?.disabled === false, { what: 'the save button' });
  await app.execute(`document.querySelector('${pane} .listen-save').click(); return true;`);
  await waitFor(async () => (await statusLine()) === text('lan.daemonGone'), { timeoutMs: 60000, intervalMs: 250, what: 'the pane to give up' });
  // No longer busy: the button is free again, or gone once the settings
  // were reloaded with the change the daemon took.
  const button = await saveButton();
  assert.ok(button === null || (button.text === text('lan.saveRestart') && !button.disabled), JSON.stringify(button));
  const [post] = await posts('/api/listen');
  assert.equal(post.raw, '{"interface":null}', 'closing sends neither user name nor password');
  const attempts = (await ctl.requests()).filter((r) => r.path === '/api/version' && r.at > post.at);
  assert.ok(attempts.length >= 15, `${attempts.length} attempts`);
  await app.screenshot('listen-daemon-gone');
});

appTest('a daemon that never comes back: the unreachable screen, which reconnects once it is back', async () => {
  await ctl.state({ listen_restart: 'gone' });
  await ctl.clearRequests();
  await choose(pane, 'enx0050b6 (10.42.0.1)');
  await waitFor(async () => (await saveButton())?.disabled === false, { what: 'the save button (the login is saved already)' });
  await app.execute(`document.querySelector('${pane} .listen-save').click(); return true;`);
  await waitFor(async () => (await saveButton())?.text === text('lan.restarting'), { what: 'the wait for the restart' });
  await waitFor(unreachableShown, { timeoutMs: 40000, intervalMs: 250, what: 'the unreachable screen' });
  await app.screenshot('listen-never-back');
  assert.equal((await ctl.summary()).away, 'refuse');

  await ctl.state({ listen_restart: 'back' });
  await ctl.comeBack();
  await waitFor(async () => !(await unreachableShown()), { timeoutMs: 20000, what: 'the main screen again' });
  const [post] = await posts('/api/listen');
  // The saved user name stands in the field; no password goes with it.
  assert.equal(post.raw, '{"interface":"enx0050b6","username":"admin"}');
});

appTest('router mode switched on for the first time with a LAN ticked; LAN DNS waits for a free port 53', async () => {
  await ctl.state({ router_dns: { port53_available: false } });
  await openCategory(app, screen, 'routing');
  const router = '.settings-page .router-mode';
  const toggle = () =>
    app.execute(`const i = document.querySelector('${router} .setting-head input'); return i ? { checked: i.checked, disabled: i.disabled } : null;`);
  const rows = () =>
    app.execute(
      `return [...document.querySelectorAll('${router} .network-choice')].map((r) => [r.querySelector('.network-name').textContent, r.querySelector('input').disabled, r.querySelector('input').checked])`,
    );
  await waitFor(async () => (await rows()).length > 0, { timeoutMs: 15000, what: 'the LAN choices while router mode is off' });
  assert.deepEqual(await rows(), [
    ['wlan0', false, false],
    ['enx0050b6', false, false],
    ['docker0', true, false],
  ]);
  assert.deepEqual(await toggle(), { checked: false, disabled: true });
  assert.equal(await visible(app, `${router} .router-select-one`), true);
  await app.screenshot('router-off');

  await app.execute(`[...document.querySelectorAll('${router} .network-choice')].find((r) => r.textContent.includes('wlan0')).querySelector('input').click(); return true;`);
  await waitFor(async () => (await toggle())?.disabled === false, { what: 'the switch, once a LAN is chosen' });
  await ctl.clearRequests();
  await app.execute(`document.querySelector('${router} .setting-head input').click(); return true;`);
  await waitFor(async () => (await toggle())?.checked === true && !(await toggle()).disabled, { timeoutMs: 20000, what: 'router mode on' });
  const [post] = await posts('/api/router');
  assert.equal(post.raw, '{"enabled":true,"lan_interfaces":["wlan0"],"wan_interface":null}');

  const dns = '.settings-page .router-dns';
  await waitFor(() => visible(app, dns), { timeoutMs: 15000, what: 'the LAN DNS pane' });
  assert.equal(await app.execute(`return document.querySelector('${dns} .router-dns-line').textContent.trim()`), text('router.dnsPortBusy'));
  assert.equal(await app.execute(`return document.querySelector('${dns} .setting-head input').disabled`), true);
  assert.deepEqual(await posts('/api/router/dns'), []);
  await app.screenshot('router-on');
});
