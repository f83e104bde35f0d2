// What the unreachable screen's remote tab tells a user when a connect
// fails: no address, no answer, something that is not the daemon, a
// rejected login (on a router and elsewhere), and the lock-out after
// repeated failures.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { startStandIn } from './lib/standin.mjs';
import { basicCredentials, simControl } from './lib/simctl.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';
import { waitFor } from './lib/paths.mjs';

const USER = 'admin';
const PASSWORD = 'right-one';
const DAEMON = '127.0.0.2:9847';
const ROUTER = '127.0.0.3:9847';
const OTHER = '127.0.0.4:9847';
const NOBODY = '127.0.0.5:9847';

let daemon;
let router;
let other;
let app;
let screen;

before(async () => {
  await startKeyring();
  daemon = await startSim({ host: '127.0.0.2', args: ['--user', USER, '--password', PASSWORD] });
  router = await startSim({ host: '127.0.0.3', args: ['--user', 'root', '--password', 'router-pw', '--platform', 'openwrt'] });
  // Something else on the daemon's port: it has an identity of its own and
  // refuses the version question.
  other = await startStandIn({
    host: '127.0.0.4',
    port: 9847,
    routes: {
      '/api/identify': { name: 'other' },
      '/api/version': () => ({ status: 401, body: { error: 'who are you' } }),
    },
  });
  app = await launchApp({ name: 'daemon-link-errors', env: ENGLISH });
  screen = new Screen(app);
  await waitFor(
    () => app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title')),
    { timeoutMs: 20000, what: 'the unreachable screen' },
  );
  await screen.clickButton(text('conn.remote'));
});
after(async () => {
  await closeAll();
  await Promise.all([daemon?.stop(), router?.stop(), other?.close()]);
});

const fields = {
  address: () => screen.waitCss('input[placeholder="192.168.1.1:9847"]'),
  user: () => screen.waitCss('input[placeholder="admin"]'),
  password: () => screen.waitCss('input[type="password"]'),
};

// Fills the remote form and connects; resolves to the error line shown.
async function attempt({ address, user = '', password = '' }, { expect, viaEnter = false }) {
  // A click on the tab clears the error of the attempt before.
  await screen.clickButton(text('conn.remote'));
  await waitFor(async () => (await screen.css('.error')) === null, { timeoutMs: 3000, what: 'the error line to clear' });
  await screen.type(await fields.address(), address);
  await screen.type(await fields.user(), user);
  const passwordField = await fields.password();
  await screen.type(passwordField, password);
  if (viaEnter) await screen.enter(passwordField);
  else await screen.clickButton(text('connect.connect'));
  if (expect === undefined) return null;
  const line = await waitFor(() => screen.css('.error'), { timeoutMs: 10000, what: `an error line (${expect})` });
  return screen.textOf(line);
}

appTest('each failure has its own text on the remote tab', async () => {
  const cases = [
    { name: 'blank address', form: { address: '   ' }, expect: text('conn.errNoAddress') },
    { name: 'nothing answers', form: { address: ` ${NOBODY} ` }, expect: text('remote.errUnreachable', { host: NOBODY }) },
    {
      name: 'not the daemon',
      form: { address: OTHER, user: USER, password: 'never-sent' },
      expect: text('remote.errNotQeld', { host: OTHER }),
    },
    {
      name: 'router refuses the login',
      form: { address: ROUTER, user: 'admin', password: 'wrong' },
      expect: text('remote.errAuthOpenwrt'),
    },
    { name: 'daemon refuses the login', form: { address: DAEMON, user: USER, password: 'wrong' }, expect: text('remote.errAuth') },
  ];
  for (const c of cases) {
    assert.equal(await attempt(c.form, { expect: c.expect }), c.expect, c.name);
  }
  // The form keeps what the user typed.
  assert.equal(await screen.value(await fields.address()), DAEMON);
  assert.equal(await screen.value(await fields.user()), USER);
});

appTest('credentials never go to a host that says it is something else', async () => {
  assert.ok(other.requests.some((r) => r.path === '/api/identify'), 'it was asked who it is');
  const carrying = other.requests.filter((r) => r.headers.authorization !== undefined);
  assert.deepEqual(carrying.map((r) => r.path), [], 'no request to it carries an Authorization header');
});

appTest('the button reads "Connecting…" and cannot be pressed while a connect runs', async () => {
  const ctl = simControl(daemon.url);
  await ctl.resetAuth();
  // Hold the daemon's next answers so that the connect stays busy for a while.
  await fetch(`${daemon.url}/__sim/delay`, { method: 'POST', body: JSON.stringify({ ms: 2500, count: 2 }) });
  await attempt({ address: DAEMON, user: USER, password: 'wrong' }, {});
  const busy = await screen.waitButton(text('connect.connecting'), 2000);
  assert.equal(await app.session.cmd('GET', `/element/${busy}/enabled`), false);
  const line = await waitFor(() => screen.css('.error'), { timeoutMs: 12000, what: 'the end of the connect' });
  assert.equal(await screen.textOf(line), text('remote.errAuth'));
  await screen.waitButton(text('connect.connect'), 2000);
});

appTest('repeated wrong passwords lock the user out, even with the right one, until the lock ends', async () => {
  const ctl = simControl(daemon.url);
  await ctl.resetAuth();
  const shown = [];
  for (let i = 0; i < 7; i++) {
    const line = await attempt({ address: DAEMON, user: USER, password: `wrong-${i}` }, { expect: 'an error' });
    shown.push(line);
    if (line === text('remote.errLocked')) break;
  }
  const locked = shown.indexOf(text('remote.errLocked'));
  assert.ok(locked >= 1, `texts shown: ${JSON.stringify(shown)}`);
  assert.deepEqual(new Set(shown.slice(0, locked)), new Set([text('remote.errAuth')]));

  assert.equal(await attempt({ address: DAEMON, user: USER, password: PASSWORD }, { expect: 'locked' }), text('remote.errLocked'));

  // The lock ends (the daemon forgets it): the right password, with Enter, connects.
  await ctl.resetAuth();
  await ctl.clearRequests();
  await attempt({ address: DAEMON, user: USER, password: PASSWORD }, { viaEnter: true });
  await waitFor(
    async () => !(await app.execute(`return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`, text('conn.title'))),
    { timeoutMs: 10000, what: 'the main screen' },
  );
  await waitFor(async () => (await ctl.requests()).some((r) => r.path === '/api/status'), { what: 'a status poll' });
  const status = (await ctl.requests()).find((r) => r.path === '/api/status');
  assert.equal(basicCredentials(status), `${USER}:${PASSWORD}`);
});
