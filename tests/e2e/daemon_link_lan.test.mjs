// A daemon on another machine of the local network (a test host on
// 10.203.0.2 behind a veth pair), reached from the unreachable screen.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { makeLan } from './lib/lan.mjs';
import { basicCredentials, startLanSim } from './lib/simctl.mjs';
import { keyringPassword, startKeyring } from './lib/keyring.mjs';
import { ENGLISH, Screen, text, webStorage } from './lib/ui.mjs';
import { waitFor } from './lib/paths.mjs';

const USER = 'lan-admin';
const PASSWORD = 'lan pass 7';

let lan;
let sim;

before(async () => {
  await startKeyring();
  lan = makeLan();
  sim = await startLanSim(lan, { args: ['--user', USER, '--password', PASSWORD] });
});
after(async () => {
  await closeAll();
  await lan?.remove();
});

const unreachableShown = (app) =>
  app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title'));

appTest('a daemon on a LAN address connects from the remote tab with Enter, and its password is kept in the keyring', async () => {
  const host = `${lan.peerAddress}:9847`;
  const app = await launchApp({ name: 'daemon-link-lan', env: ENGLISH });
  const screen = new Screen(app);
  await waitFor(() => unreachableShown(app), { timeoutMs: 20000, what: 'the unreachable screen' });
  await sim.control.clearRequests();

  await screen.clickButton(text('conn.remote'));
  const address = await screen.waitCss('input[placeholder="192.168.1.1:9847"]');
  await screen.type(address, host);
  await screen.type(await screen.waitCss('input[placeholder="admin"]'), USER);
  await screen.type(await screen.waitCss('input[type="password"]'), PASSWORD);
  await screen.enter(address);

  await waitFor(async () => !(await unreachableShown(app)), { timeoutMs: 10000, what: 'the main screen' });
  await waitFor(async () => (await sim.control.requests()).some((r) => r.path === '/api/status'), { what: 'a status poll' });
  const status = (await sim.control.requests()).find((r) => r.path === '/api/status');
  assert.equal(basicCredentials(status), `${USER}:${PASSWORD}`);

  await waitFor(() => keyringPassword(host) === PASSWORD, { what: 'the password in the keyring' });
  const storage = await webStorage(app);
  assert.deepEqual(storage.filter(([, , value]) => value.includes(PASSWORD)), []);
  assert.ok(storage.some(([, , value]) => value === host), 'the host is remembered for the next start');
});
