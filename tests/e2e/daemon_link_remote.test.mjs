// A daemon on another machine, as a user sees it: connecting from the
// unreachable screen's remote tab with a user name and password, the
// password kept in the desktop's keyring and nowhere in web storage, the
// next start connecting to that host again, and the way back to the local
// daemon. The tests run in order and share the program's stored state.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { basicCredentials, paths, simControl } from './lib/simctl.mjs';
import { keyringPassword, startKeyring } from './lib/keyring.mjs';
import { ENGLISH, Screen, text, webStorage } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const HOST = '127.0.0.2:9847';
const USER = 'admin';
// A leading blank (sent as typed), a colon and a letter outside ASCII.
const PASSWORD = ' Lumo:pä55-e2e';
const NEEDLES = ['Lumo:pä55-e2e', Buffer.from(`${USER}:${PASSWORD}`).toString('base64')];


let remote;
let local;
let app;
let screen;

before(async () => {
  await startKeyring();
  remote = await startSim({ host: '127.0.0.2', args: ['--user', USER, '--password', PASSWORD] });
});
after(async () => {
  await closeAll();
  await remote?.stop();
  await local?.stop();
});

const liveText = () => app.execute('const e = document.querySelector("#app > [aria-live]"); return e ? e.textContent : null');
const unreachableShown = () =>
  app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title'));

async function waitConnected(timeoutMs = 15000) {
  await waitFor(
    async () => !(await unreachableShown()) && (await liveText())?.startsWith(text('a11y.connected')),
    { timeoutMs, what: 'the main screen, connected' },
  );
}

const fields = {
  address: () => screen.css('input[placeholder="192.168.1.1:9847"]'),
  user: () => screen.css('input[placeholder="admin"]'),
  password: () => screen.css('input[type="password"]'),
};

async function start(name) {
  await closeAll(); // one left by a failed test would take the next start over
  app = await launchApp({ name, env: ENGLISH });
  screen = new Screen(app);
}

// Files in the test's private /tmp (home, runtime and web view data), but
// for the keyring's own, that hold `needle` in UTF-8 or UTF-16 (the form in
// which the web view keeps its storage).
function filesHolding(needle) {
  const forms = [Buffer.from(needle, 'utf8'), Buffer.from(needle, 'utf16le')];
  const hits = [];
  // The checkout itself may sit under /tmp (bound back in by isolate.sh):
  // its files hold the test's own password and are not the app's data.
  const checkout = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'keyrings' && full !== checkout) walk(full);
      } else if (entry.isFile()) {
        let data;
        try {
          data = fs.readFileSync(full);
        } catch {
          continue; // gone meanwhile
        }
        if (forms.some((form) => data.includes(form))) hits.push(full);
      }
    }
  };
  walk(process.env.TMPDIR || '/tmp');
  return hits;
}

// Lines of web storage that hold the password or the encoded login.
async function storageLeaks() {
  const rows = await webStorage(app);
  return rows.filter(([, key, value]) => NEEDLES.some((n) => `${key}\n${value}`.includes(n)));
}

appTest('connecting from the remote tab: the password goes to the keyring and nowhere in web storage', async () => {
  await start('remote-first');
  await waitFor(unreachableShown, { timeoutMs: 20000, what: 'the unreachable screen' });
  assert.equal(await fields.address(), null, 'the screen opens on the local tab when no remote host is stored');

  await screen.clickButton(text('conn.remote'));
  const address = await waitFor(fields.address, { what: 'the address field' });
  assert.equal(await screen.value(address), '');
  await screen.type(address, ` ${HOST} `);
  await screen.type(await fields.user(), `  ${USER} `);
  await screen.type(await fields.password(), PASSWORD);
  await app.screenshot('daemon-link-unreachable-remote');
  const rctl = simControl(remote.url);
  await rctl.clearRequests();

  await screen.clickButton(text('connect.connect'));
  await waitConnected();

  await waitFor(async () => (await rctl.requests()).some((r) => r.path === '/api/status'), { what: 'a status poll' });
  const calls = await rctl.requests();
  const identify = calls.find((r) => r.path === '/api/identify');
  assert.ok(identify, 'the host is asked who it is first');
  assert.equal(identify.headers.authorization, undefined, 'the identity question carries no credentials');
  const status = calls.filter((r) => r.path.startsWith('/api/status'));
  assert.ok(status.length > 0, `calls: ${paths(calls).join(', ')}`);
  for (const r of status) assert.equal(basicCredentials(r), `${USER}:${PASSWORD}`, 'trimmed user name, password as typed');

  await waitFor(() => keyringPassword(HOST) === PASSWORD, { what: 'the password in the keyring' });
  assert.deepEqual(await storageLeaks(), []);
  assert.equal(await app.call('secret_get_password', { host: HOST }), PASSWORD);
  await app.screenshot('daemon-link-connected-remote');

  // Nothing the web view keeps on disk holds the password either.
  await app.close();
  assert.notDeepEqual(filesHolding(HOST), [], 'the stored host is on disk, so the search looks in the right place');
  for (const needle of NEEDLES) assert.deepEqual(filesHolding(needle), [], 'files holding the password');
});

appTest('the next start connects to the stored remote host with the keyring password', async () => {
  const rctl = simControl(remote.url);
  await rctl.clearRequests();
  await start('remote-restart');
  await waitConnected();
  const calls = await rctl.requests();
  const version = calls.find((r) => r.path === '/api/version');
  assert.ok(version, `calls: ${paths(calls).join(', ')}`);
  assert.equal(basicCredentials(version), `${USER}:${PASSWORD}`);
  await waitFor(async () => (await rctl.requests()).some((r) => r.path === '/api/status'), { what: 'a status poll' });
  for (const r of (await rctl.requests()).filter((c) => c.path.startsWith('/api/'))) {
    if (r.path === '/api/identify') continue;
    assert.equal(basicCredentials(r), `${USER}:${PASSWORD}`, r.path);
  }
  assert.deepEqual(await storageLeaks(), []);
  await app.close();
});

appTest('a stored host that refuses the password opens the filled remote tab; the local tab goes back to this machine', async () => {
  // The remote daemon's password changed meanwhile; a local daemon runs.
  await remote.stop();
  remote = await startSim({ host: '127.0.0.2', args: ['--user', USER, '--password', 'changed-elsewhere'] });
  local = await startSim();
  const lctl = simControl(local.url);
  await lctl.clearRequests(); // the start-up check of the simulator itself

  await start('remote-refused');
  await waitFor(unreachableShown, { timeoutMs: 10000, what: 'the unreachable screen' });
  const address = await waitFor(fields.address, { what: 'the remote tab' });
  await waitFor(async () => (await screen.value(address)) === HOST, { what: 'the stored address' });
  assert.equal(await screen.value(await fields.user()), USER);
  await waitFor(async () => (await screen.value(await fields.password())) === PASSWORD, { what: 'the stored password' });

  // The refusal stops the search at once, and the remote tab runs no
  // automatic probe of the local daemon.
  await sleep(6500);
  assert.deepEqual(paths(await lctl.requests()), [], 'the local daemon is left alone');
  assert.equal(await unreachableShown(), true);

  await screen.clickButton(text('conn.local'));
  await waitConnected(12000);
  assert.ok(paths(await lctl.requests()).includes('/api/status'));
  // Back on this machine, the remote host and its password are forgotten.
  await waitFor(() => keyringPassword(HOST) === null, { what: 'the keyring entry to go' });
  const keys = (await webStorage(app)).map(([, key]) => key);
  for (const key of keys) assert.ok(!key.startsWith('qel-connection-'), `still stored: ${key}`);
  assert.deepEqual(await storageLeaks(), []);
});
