// The link to the daemon on this computer, as a user sees it: start-up finds
// the daemon and loads its state, the status is polled, a new state revision
// refetches the features, and a daemon that stops answering brings up the
// "Can't reach the VPN service" screen until it answers again.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { paths, simControl } from './lib/simctl.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';
import { waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9850';
let sim;
let ctl;
let app;
let screen;

before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
  await ctl.clearRequests(); // the start-up check of the simulator itself
});
after(async () => {
  await closeAll();
  await sim?.stop();
});

// The live region that tells screen readers whether the app is connected.
const liveText = () => app.execute('const e = document.querySelector("#app > [aria-live]"); return e ? e.textContent : null');

// Whether the full-window unreachable screen is up.
const UNREACHABLE_SHOWN = `return [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === arguments[0]);`;
const unreachableShown = () => app.execute(UNREACHABLE_SHOWN, text('conn.title'));

async function waitUnreachable(timeoutMs) {
  await waitFor(unreachableShown, { timeoutMs, what: 'the unreachable screen' });
}

async function waitConnected(timeoutMs = 15000) {
  await waitFor(
    async () => !(await unreachableShown()) && (await liveText())?.startsWith(text('a11y.connected')),
    { timeoutMs, what: 'the main screen, connected' },
  );
}

// Notes in the page when the unreachable screen first appears (page clock = our clock).
const WATCH_UNREACHABLE = `
  const title = arguments[0];
  window.__unreachableAt = null;
  const check = () => {
    if (window.__unreachableAt === null && [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === title)) {
      window.__unreachableAt = Date.now();
    }
  };
  if (window.__unreachableWatch) window.__unreachableWatch.disconnect();
  window.__unreachableWatch = new MutationObserver(check);
  window.__unreachableWatch.observe(document.body, { childList: true, subtree: true, characterData: true });
  check();
  return true;
`;
const unreachableAt = () => app.execute('return window.__unreachableAt');

// Calls made when the app connects, besides the polls.
const STARTUP_LOADS = [
  '/api/version',
  '/api/status',
  '/api/servers',
  '/api/settings',
  '/api/account',
  '/api/listen',
  '/api/interfaces',
  '/api/dns-leak-protection',
  '/api/ai-routing',
  '/api/ad-blocking',
];
// What the refetch reloads besides the refetch-only stores.
const FEATURE_LOADS = ['/api/servers', '/api/settings', '/api/account', '/api/listen', '/api/interfaces', '/api/dns-leak-protection', '/api/ai-routing', '/api/ad-blocking'];
// Loaded only by the refetch on a new state revision.
const REFETCH_ONLY = ['/api/router', '/api/lan-proxy', '/api/home-server', '/api/routing-mode', '/api/rocket'];

async function waitForCalls(wanted, what, timeoutMs = 15000) {
  return waitFor(
    async () => {
      const seen = new Set(paths(await ctl.requests()));
      return wanted.every((p) => seen.has(p));
    },
    { timeoutMs, what },
  ).catch(async (error) => {
    const seen = new Set(paths(await ctl.requests()));
    throw new Error(`${error.message}; missing: ${wanted.filter((p) => !seen.has(p)).join(', ')}`);
  });
}

const statusCalls = async () => (await ctl.requests()).filter((r) => r.path.split('?')[0] === '/api/status');

appTest('start-up connects to the local daemon and loads its state', async () => {
  app = await launchApp({ name: 'daemon-link-local', env: ENGLISH });
  screen = new Screen(app);
  await waitConnected();
  assert.equal(await unreachableShown(), false);

  // The daemon's first status carries a revision other than 0, so the
  // refetch loads router, LAN proxy, home node, routing mode and Rocket
  // configs right after connecting.
  await waitForCalls([...STARTUP_LOADS, ...REFETCH_ONLY], 'the start-up loads');
  const requests = await ctl.requests();
  const local = requests.filter((r) => r.path.startsWith('/api/'));
  assert.ok(local.every((r) => !r.headers.authorization), 'no credentials go to the local daemon');
  assert.equal(paths(local)[0], '/api/version', 'the start-up probe asks for the version first');
  await waitFor(() => screen.css('main.main-content'), { what: 'the main layout' });
});

appTest('the first page of manual rules loads at start-up', async () => {
  const seen = paths(await ctl.requests());
  assert.ok(seen.includes('/api/routing/rules'), `calls: ${[...new Set(seen)].join(', ')}`);
});

appTest('the status is polled about every five seconds', async () => {
  // Twelve seconds of polls beyond the first one.
  await waitFor(async () => (await statusCalls()).length >= 4, { timeoutMs: 25000, what: 'four status polls' });
  const at = (await statusCalls()).map((r) => r.at);
  const gaps = at.slice(1).map((t, i) => t - at[i]);
  for (const gap of gaps) assert.ok(gap > 3500 && gap < 7500, `gaps between polls: ${gaps.join(', ')} ms`);
  await app.screenshot('daemon-link-connected-main');
});

appTest('a new state revision refetches every feature; the same revision refetches nothing', async () => {
  // A poll with an unchanged revision: no loads.
  await ctl.clearRequests();
  await waitFor(async () => (await statusCalls()).length >= 1, { timeoutMs: 8000, what: 'a status poll' });
  // Loaders run right after the poll's answer; give them the time to start.
  await waitFor(async () => (await statusCalls()).length >= 2, { timeoutMs: 8000, what: 'a second status poll' });
  const reloaded = paths(await ctl.requests()).filter((p) => [...FEATURE_LOADS, ...REFETCH_ONLY].includes(p));
  assert.deepEqual(reloaded, [], 'polls with the same revision reload no feature');

  await ctl.clearRequests();
  await ctl.bumpRevision();
  await waitForCalls([...FEATURE_LOADS, ...REFETCH_ONLY], 'the refetch after a new revision', 12000);
  const calls = paths(await ctl.requests());
  assert.ok(calls.indexOf('/api/status') < calls.indexOf('/api/router'), 'the refetch follows the poll that saw the revision');
});

appTest('two failed polls are forgiven, three in a row bring up the unreachable screen', async () => {
  await app.execute(WATCH_UNREACHABLE, text('conn.title'));
  await ctl.clearRequests();
  await ctl.fail({ count: 2, status: 500, path: '/api/status' });
  await waitFor(async () => (await statusCalls()).length >= 3, { timeoutMs: 20000, what: 'fail, fail, succeed' });
  assert.equal(await unreachableAt(), null, 'two failures must not switch to the unreachable screen');
  await waitConnected(1000);

  await ctl.clearRequests();
  await ctl.fail({ count: 3, status: 500, path: '/api/status' });
  await waitUnreachable(25000);
  const shownAt = await unreachableAt();
  const failed = await statusCalls();
  assert.ok(failed.length >= 3, `status calls: ${failed.length}`);
  assert.ok(shownAt >= failed[2].at, 'the screen comes after the third failed poll, not before');
  assert.equal(await liveText(), text('a11y.disconnected'));

  // The daemon answers again: the local tab's re-probe reconnects without a
  // click, and the state loads again.
  await ctl.clearRequests();
  await waitConnected(12000);
  await waitForCalls(['/api/version', '/api/status', '/api/servers', '/api/settings', ...REFETCH_ONLY], 'the reload after reconnecting');
});

appTest('a daemon that goes away: the local tab reports it down, and it reconnects when the daemon is back', async () => {
  await app.execute(WATCH_UNREACHABLE, text('conn.title'));
  await ctl.goAway({ mode: 'refuse' });
  await waitUnreachable(25000);

  for (const key of ['conn.title', 'conn.subtitle', 'conn.local', 'conn.remote', 'connect.connect', 'conn.autoRetry']) {
    await screen.waitText(text(key), 2000);
  }
  // The local tab has no address fields.
  assert.equal(await screen.css('input'), null);
  await app.screenshot('daemon-link-unreachable-local');

  await screen.clickButton(text('connect.connect'));
  await screen.waitText(text('conn.errLocalDown'));
  assert.equal(await unreachableShown(), true);

  await ctl.comeBack();
  await waitConnected(12000);
});

appTest('a daemon that accepts calls but never answers ends in the unreachable screen too', async () => {
  await app.execute(WATCH_UNREACHABLE, text('conn.title'));
  await ctl.goAway({ mode: 'hang' });
  // Each poll waits out its 10 s timeout; the third counted failure comes
  // about 20 s after the first poll that hangs.
  await waitUnreachable(40000);
  await ctl.comeBack();
  await waitConnected(15000);
});
