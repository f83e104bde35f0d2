// Settings → Remote Control, as a user sees it: the router's daemon
// suggested from the default gateway, connecting to it with a UTF-8
// password that only the keyring keeps, a stored host that is shown instead
// of the suggestion (and whose password never goes to another host), the way
// back to this computer, and each failure in its own words. The tests run in
// order and share the program's stored state.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { startStandIn } from './lib/standin.mjs';
import { basicCredentials, paths, simControl } from './lib/simctl.mjs';
import { keyringPassword, startKeyring } from './lib/keyring.mjs';
import { makeStubTools } from './lib/stubs.mjs';
import { filesHolding } from './lib/leaks.mjs';
import { openCategory } from './lib/settings.mjs';
import { ENGLISH, Screen, text, webStorage } from './lib/ui.mjs';
import { waitFor } from './lib/paths.mjs';

const HOST = '127.0.0.2:9847';
const ROUTER = '127.0.0.3:9847';
const OTHER = '127.0.0.4:9847';
const NOBODY = '127.0.0.5:9847';
const USER = 'root';
// Letters outside ASCII in two and three bytes, a blank and a colon.
const PASSWORD = 'Pässwörd 秘密:✓';
const NEEDLES = ['Pässwörd 秘密', Buffer.from(`${USER}:${PASSWORD}`, 'utf8').toString('base64')];
const BASIC = `Basic ${Buffer.from(`${USER}:${PASSWORD}`, 'utf8').toString('base64')}`;

let remote;
let local;
let router;
let other;
let stubs;
let app;
let screen;

before(async () => {
  await startKeyring();
  // The default gateway, as `ip` tells it: the remote daemon's machine.
  stubs = makeStubTools({ ip: { stdout: JSON.stringify([{ dst: 'default', gateway: '127.0.0.2', dev: 'lo', flags: [] }]) } });
  [local, remote, router, other] = await Promise.all([
    startSim(),
    startSim({ host: '127.0.0.2', args: ['--user', USER, '--password', PASSWORD] }),
    startSim({ host: '127.0.0.3', args: ['--user', 'root', '--password', 'router-pw', '--platform', 'openwrt'] }),
    // Something else on the daemon's port, with an identity of its own.
    startStandIn({
      host: '127.0.0.4',
      port: 9847,
      routes: {
        '/api/identify': { name: 'nginx' },
        '/api/version': () => ({ status: 404, body: { error: 'not found' } }),
      },
    }),
  ]);
});
after(async () => {
  await closeAll();
  await Promise.all([local?.stop(), remote?.stop(), router?.stop(), other?.close()]);
});

const pane = '.settings-page .remote-control';
const field = (name) => screen.waitCss(`${pane} input[name="remote-${name}"]`);
const fieldValue = async (name) => screen.value(await field(name));
const errorLine = () => app.execute(`return document.querySelector('${pane} .remote-error')?.textContent ?? null`);
const controlling = () => app.execute(`return document.querySelector('${pane} .remote-controlling')?.textContent ?? null`);
const ipRuns = () => stubs.calls('ip').length;

async function start(name) {
  await closeAll();
  app = await launchApp({ name, env: { ...ENGLISH, PATH: `${stubs.dir}:${process.env.PATH}` } });
  screen = new Screen(app);
  await waitFor(() => app.execute('return !!document.querySelector(".sidebar-btn")'), { timeoutMs: 20000, what: 'the main screen' });
}

// Web storage lines that hold the password or the encoded login.
async function storageLeaks() {
  const rows = await webStorage(app);
  return rows.filter(([, key, value]) => NEEDLES.some((n) => `${key}\n${value}`.includes(n)));
}

/** Fills the form and connects; resolves to the error line shown, or null once controlling. */
async function connectWith(address, user, password) {
  await screen.type(await field('address'), address);
  await screen.type(await field('username'), user);
  await screen.type(await field('password'), password);
  // The click returns once its handler ran: an attempt that goes out has
  // cleared the last error and made the button busy by then.
  await screen.click(await screen.waitCss(`${pane} .remote-connect`));
  return waitFor(
    async () => {
      const busy = await app.execute(`return document.querySelector('${pane} .remote-connect')?.disabled ?? false`);
      if (busy) return false;
      const line = await errorLine();
      if (line !== null) return { error: line };
      return (await controlling()) !== null ? { error: null } : false;
    },
    { timeoutMs: 15000, what: `the end of the connect to ${address}` },
  ).then((r) => r.error);
}

appTest('the gateway is suggested; connecting sends the UTF-8 login, and only the keyring keeps the password', async () => {
  await start('remote-suggested');
  await openCategory(app, screen, 'remote');
  await waitFor(async () => (await fieldValue('address')) === HOST, { what: 'the suggested address' });
  assert.deepEqual(stubs.calls('ip'), [['-j', 'route', 'show', 'default']]);
  assert.equal(await app.execute(`return document.querySelector('${pane} input[name="remote-password"]').getAttribute('autocomplete')`), 'off');
  await app.screenshot('remote-control-suggested');

  const rctl = simControl(remote.url);
  await rctl.clearRequests();
  assert.equal(await connectWith(HOST, USER, PASSWORD), null);
  assert.equal(await controlling(), text('remote.controlling', { host: HOST }));

  await waitFor(async () => (await rctl.requests()).some((r) => r.path === '/api/status'), { what: 'a status poll of the remote daemon' });
  const calls = await rctl.requests();
  assert.equal(calls[0].path, '/api/identify', `calls: ${paths(calls).join(', ')}`);
  assert.equal(calls[0].headers.authorization, undefined, 'the identity question carries no login');
  for (const r of calls.filter((c) => c.path !== '/api/identify')) {
    assert.equal(r.headers.authorization, BASIC, r.path);
    assert.equal(basicCredentials(r), `${USER}:${PASSWORD}`);
  }

  await waitFor(() => keyringPassword(HOST) === PASSWORD, { what: 'the password in the keyring' });
  assert.deepEqual(await storageLeaks(), []);
  const stored = Object.fromEntries((await webStorage(app)).map(([, k, v]) => [k, v]));
  assert.equal(stored['qel-connection-host'], HOST);
  await app.screenshot('remote-control-controlling');

  // Nothing the program keeps on disk holds the password.
  await app.close();
  assert.notDeepEqual(filesHolding(HOST), [], 'the stored host is on disk, so the search looks in the right place');
  for (const needle of NEEDLES) assert.deepEqual(filesHolding(needle), [], `files holding ${needle}`);
});

appTest('a stored host is shown instead of asking for the gateway; edited to another host, its password is dropped', async () => {
  // The stored host does not answer at this start: the page falls back to
  // this computer and the form shows what is stored.
  await remote.stop();
  const before = ipRuns();
  await start('remote-stored');
  await openCategory(app, screen, 'remote');
  await waitFor(async () => (await fieldValue('password')) === PASSWORD, { what: 'the stored password' });
  assert.equal(await fieldValue('address'), HOST);
  assert.equal(await fieldValue('username'), USER);

  await screen.type(await field('address'), ROUTER);
  assert.equal(await fieldValue('password'), '', 'the password of one host never goes to another');
  assert.equal(await connectWith(ROUTER, USER, ''), text('remote.errAuthOpenwrt'));
  const rctl = simControl(router.url);
  for (const r of (await rctl.requests()).filter((c) => c.path === '/api/version')) assert.equal(basicCredentials(r), null);
  assert.equal(ipRuns(), before, 'ip never runs while a host is stored');
  await rctl.resetAuth();
});

appTest('back to this computer: the stored host and its password are forgotten, and the gateway is suggested again', async () => {
  remote = await startSim({ host: '127.0.0.2', args: ['--user', USER, '--password', PASSWORD] });
  await openCategory(app, screen, 'remote');
  assert.equal(await connectWith(HOST, USER, PASSWORD), null);
  await waitFor(() => keyringPassword(HOST) === PASSWORD, { what: 'the password in the keyring' });

  const lctl = simControl(local.url);
  await lctl.clearRequests();
  await screen.click(await screen.waitCss(`${pane} .back-to-local`));
  await screen.waitCss(`${pane} input[name="remote-address"]`);
  await waitFor(async () => paths(await lctl.requests()).includes('/api/status'), { what: 'a status poll of this computer' });
  await waitFor(() => keyringPassword(HOST) === null, { what: 'the keyring entry to go' });
  for (const [, key] of await webStorage(app)) assert.ok(!key.startsWith('qel-connection-'), `still stored: ${key}`);
  assert.deepEqual(await storageLeaks(), []);

  // A later opening of the pane finds nothing stored.
  const before = ipRuns();
  await app.execute('document.querySelector(".settings-page-header .back-button").click(); return true;');
  await openCategory(app, screen, 'remote');
  await waitFor(async () => (await fieldValue('address')) === HOST && (await fieldValue('password')) === '', {
    what: 'the suggestion again, without a password',
  });
  assert.equal(ipRuns(), before + 1);
});

appTest('each failure has its own text, and an address with more than a host is refused unsent', async () => {
  const rctl = simControl(router.url);
  await rctl.resetAuth();
  await rctl.clearRequests();
  const cases = [
    ['blank address', '   ', '', '', text('conn.errNoAddress')],
    ['user information', `root@${ROUTER}`, 'root', 'router-pw', text('conn.errNoAddress')],
    ['a path', `${ROUTER}/api`, 'root', 'router-pw', text('conn.errNoAddress')],
    ['a query', `${ROUTER}?x=1`, 'root', 'router-pw', text('conn.errNoAddress')],
    ['a fragment', `${ROUTER}#x`, 'root', 'router-pw', text('conn.errNoAddress')],
    ['a blank inside', '127.0.0.3 :9847', 'root', 'router-pw', text('conn.errNoAddress')],
    ['nothing answers', ` ${NOBODY} `, 'root', 'pw', text('remote.errUnreachable', { host: NOBODY })],
    ['not the daemon', OTHER, 'root', 'never-sent', text('remote.errNotQeld', { host: OTHER })],
    ['router refuses the login', ROUTER, 'admin', 'wrong', text('remote.errAuthOpenwrt')],
  ];
  for (const [name, address, user, password, expected] of cases) {
    assert.equal(await connectWith(address, user, password), expected, name);
  }
  assert.deepEqual(paths(await rctl.requests()), ['/api/identify', '/api/version'], 'refused addresses sent nothing');
  assert.deepEqual(other.requests.filter((r) => r.headers.authorization !== undefined), [], 'no login to a host that is not the daemon');
  await app.screenshot('remote-control-refused-openwrt');

  // Repeated wrong logins lock the user out.
  const shown = [];
  for (let i = 0; i < 7; i++) {
    const line = await connectWith(ROUTER, 'root', `wrong-${i}`);
    shown.push(line);
    if (line === text('remote.errLocked')) break;
  }
  assert.equal(shown.at(-1), text('remote.errLocked'), `texts shown: ${JSON.stringify(shown)}`);
  assert.ok(shown.slice(0, -1).every((line) => line === text('remote.errAuthOpenwrt')));
  await app.screenshot('remote-control-locked');
  // The form keeps what the user typed.
  assert.equal(await fieldValue('address'), ROUTER);
});

appTest('a new login for the remote daemon: the page presents it to the restarted daemon and is not locked out', async () => {
  await simControl(remote.url).resetAuth();
  assert.equal(await connectWith(HOST, USER, PASSWORD), null);
  const listen = '.settings-page .listen-settings';
  const saveButton = () =>
    app.execute(`const b = document.querySelector('${listen} .listen-save'); return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;`);
  // Chosen again until the login fields show: the listen settings of the
  // daemon just connected to may still arrive and redraw the choice.
  await waitFor(
    () =>
      app.execute(
        `if (document.querySelector('${listen} input[name="listen-username"]')) return true;
         const item = [...document.querySelectorAll('${listen} .sel-item')].find((b) => b.textContent.trim() === 'wlan0 (192.168.1.57)');
         if (item) item.click(); else document.querySelector('${listen} .sel-toggle')?.click();
         return false;`,
      ),
    { what: 'the interface option', timeoutMs: 20000 },
  );
  const NEW_PASSWORD = 'nöuveau-秘密';
  await screen.type(await screen.waitCss(`${listen} input[name="listen-username"]`), 'admin');
  await screen.type(await screen.waitCss(`${listen} input[name="listen-password"]`), NEW_PASSWORD);
  const rctl = simControl(remote.url);
  await rctl.clearRequests();
  await app.execute(`document.querySelector('${listen} .listen-save').click(); return true;`);
  await waitFor(
    async () =>
      (await app.execute(`return document.querySelector('${listen} .listen-status')?.textContent.trim() ?? null`)) ===
      text('lan.listening', { ip: '192.168.1.57' }),
    { timeoutMs: 40000, what: 'the remote daemon back with the new login' },
  );
  assert.equal(await controlling(), text('remote.controlling', { host: HOST }));
  await waitFor(() => keyringPassword(HOST) === NEW_PASSWORD, { what: 'the new password in the keyring' });
  await waitFor(async () => (await rctl.requests()).some((r) => r.path === '/api/status' && basicCredentials(r) === `admin:${NEW_PASSWORD}`), {
    timeoutMs: 15000,
    what: 'a status poll with the new login',
  });
  // Every call to the restarted daemon carries the new login: none meets a 401.
  const calls = await rctl.requests();
  const post = calls.find((r) => r.method === 'POST' && r.path === '/api/listen');
  assert.equal(post.raw, JSON.stringify({ interface: 'wlan0', username: 'admin', password: NEW_PASSWORD }));
  const restarted = calls.filter((r) => r.at > post.at + 500 && r.path !== '/api/identify');
  assert.ok(restarted.length > 0);
  for (const r of restarted) assert.equal(basicCredentials(r), `admin:${NEW_PASSWORD}`, r.path);
  assert.equal(
    await app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title')),
    false,
  );
  const stored = Object.fromEntries((await webStorage(app)).map(([, k, v]) => [k, v]));
  assert.equal(stored['qel-connection-username'], 'admin');

  // Renaming the login again needs its password: else the next restart would lock this page out.
  await screen.type(await screen.waitCss(`${listen} input[name="listen-username"]`), 'admin2');
  assert.deepEqual(await saveButton(), { text: text('lan.saveRestart'), disabled: true });
  assert.equal(await app.execute(`return document.querySelector('${listen} .listen-block')?.textContent.trim()`), text('lan.needPassword'));
  await app.screenshot('remote-control-new-login');
});
