// The page's web process ends unexpectedly: the program loads the page anew
// and stays usable; when it keeps dying, the program says so and ends.
// Quit in the tray works all along. A stand-in tray host reads the tray's
// menu over D-Bus, as in tray.test.mjs.
//
// WebDriver ends its session when the page it drives crashes, so the program
// runs here on its own, with WebKit's inspector server on, and the driver
// reaches it as a remote target: after each crash a new session is opened on
// the same running program.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { alive, appTest, busNameOwned, SINGLE_INSTANCE_NAME } from './lib/app.mjs';
import { startStandIn } from './lib/standin.mjs';
import { ENGLISH } from './lib/ui.mjs';
import { appBinary, repoRoot, sleep, waitFor } from './lib/paths.mjs';
import { Session, freePort } from './lib/webdriver.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
const HOST = path.join(repoRoot, 'tests/e2e/standins/tray_host.py');

let watcher;
let watcherOut = '';
let daemon;

before(async () => {
  watcher = spawn(PYTHON, [HOST, 'watch'], { stdio: ['ignore', 'pipe', 'pipe'] });
  watcher.stdout.on('data', (d) => (watcherOut += d));
  watcher.stderr.on('data', (d) => (watcherOut += d));
  await waitFor(() => watcherOut.includes('"ready"') || watcher.exitCode !== null, { what: 'the tray host stand-in' });
  if (watcher.exitCode !== null) throw new Error(`tray host stand-in ended: ${watcherOut}`);
  daemon = await startStandIn({
    port: 9847,
    routes: {
      '/api/version': { version: '3.14.2' },
      '/api/status': { connected: false, server_id: null, server_name: null, last_server_id: null, state_revision: 1 },
    },
  });
});

const running = new Set();

/** The program with an inspector server, and a driver that reaches it. */
async function startApp() {
  const inspector = await freePort();
  let output = '';
  const env = { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` };
  for (const [key, value] of Object.entries(ENGLISH)) {
    if (value === null) delete env[key];
    else env[key] = value;
  }
  const proc = spawn(appBinary, [], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
  const app = {
    pid: proc.pid,
    base: `http://127.0.0.1:${port}`,
    output: () => output,
    exitStatus: () => (proc.exitCode === null && proc.signalCode === null ? null : { code: proc.exitCode, signal: proc.signalCode }),
    waitExit: (ms = 10000) =>
      Promise.race([exited, sleep(ms).then(() => { throw new Error(`the program did not end within ${ms} ms`); })]),
    /** A new WebDriver session on the program's page (the old one ends with a crash). */
    session: () => waitFor(() => Session.create(app.base, {}), { timeoutMs: 20000, what: 'a WebDriver session' }),
    async close() {
      running.delete(app);
      if (alive(proc.pid)) {
        proc.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (alive(proc.pid)) proc.kill('SIGKILL');
        await exited;
      }
      driver.kill('SIGTERM');
      await waitFor(() => !busNameOwned(SINGLE_INSTANCE_NAME), { timeoutMs: 5000, what: 'the bus name to be released' });
    },
  };
  running.add(app);
  return app;
}

after(async () => {
  for (const app of [...running]) await app.close();
  await daemon?.close();
  if (watcher && watcher.exitCode === null) {
    watcher.kill('SIGTERM');
    await new Promise((resolve) => watcher.once('exit', resolve));
  }
});

/** Every indicator registration so far (each program registers anew). */
function registrations() {
  const found = [];
  for (const line of watcherOut.split('\n')) {
    if (!line.startsWith('{')) continue;
    const event = JSON.parse(line);
    if (event.registered) found.push(event.registered);
  }
  return found;
}

/** Starts the program and waits for its tray indicator. */
async function startWithTray() {
  const seen = registrations().length;
  const app = await startApp();
  app.item = await waitFor(() => registrations()[seen], { timeoutMs: 20000, what: 'the indicator to register' });
  return app;
}

async function trayLabels(item) {
  const { stdout } = await run(PYTHON, [HOST, 'menu', item.service, item.path], { timeout: 10000 });
  const tray = JSON.parse(stdout);
  return tray.items.filter((i) => i.visible && i.type !== 'separator').map((i) => ({ id: i.id, label: i.label }));
}

async function waitTray(item, want, what) {
  let last;
  await waitFor(
    async () => {
      last = await trayLabels(item);
      return want(last.map((i) => i.label));
    },
    { timeoutMs: 20000, what: `${what} (last: ${JSON.stringify(last)})` },
  );
  return last;
}

/**
 * Picks the item `label`; the menu may be rebuilt meanwhile (new ids), so it
 * is read anew for each try. A pick that ends the program may not be answered.
 */
async function pick(app, item, label) {
  await waitFor(
    async () => {
      if (app.exitStatus() !== null) return true;
      const entry = (await trayLabels(item)).find((i) => i.label === label);
      assert.ok(entry, `no item "${label}"`);
      try {
        await run(PYTHON, [HOST, 'click', item.service, item.path, String(entry.id)], { timeout: 10000 });
      } catch (error) {
        await sleep(500);
        if (app.exitStatus() === null) throw error;
      }
      return true;
    },
    { timeoutMs: 20000, what: `a click on "${label}"` },
  );
}

/** The program's web process: a WebKitWebProcess descended from it. */
function webProcess(appPid) {
  const parent = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let comm;
    try {
      comm = fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    if (!comm.startsWith('WebKitWebProces')) continue;
    for (let pid = Number(entry), hops = 0; pid > 1 && hops < 10; pid = parent(pid), hops++)
      if (pid === appPid) return Number(entry);
  }
  return null;
}

/** Runs `fn` with a new WebDriver session on the program's page. */
async function withSession(app, fn) {
  const session = await app.session();
  try {
    return await fn(session);
  } finally {
    await session.delete().catch(() => undefined); // a crash may have ended it already
  }
}

/** The page's start time, once it is loaded with its bridge. */
function loadedPage(app) {
  // A session opened just as the page dies ends with it: each try opens its own.
  return waitFor(
    () =>
      withSession(app, (session) =>
        session.execute('return document.readyState === "complete" && window.__QEL__ ? performance.timeOrigin : null'),
      ),
    { timeoutMs: 30000, what: 'the page to load' },
  );
}

/** Whether the web process has loaded the program's own module. */
function carriesExtension(pid) {
  return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('/libqel-web-extension.so');
}

/** Kills the web process and waits for the page to come back as a new page. */
async function crashAndRecover(app) {
  const before = await loadedPage(app);
  const pid = await waitFor(() => webProcess(app.pid), { what: 'the web process' });
  assert.ok(carriesExtension(pid), 'the web process runs without the program’s module');
  process.kill(pid, 'SIGKILL');
  const now = await loadedPage(app);
  assert.notEqual(now, before, 'the same page still runs');
  const next = await waitFor(
    () => {
      const current = webProcess(app.pid);
      return current !== pid ? current : null;
    },
    { what: 'the new web process' },
  );
  assert.ok(carriesExtension(next), 'the new web process runs without the program’s module');
}

async function crashThreeTimes(app) {
  await crashAndRecover(app);
  await crashAndRecover(app);
  await loadedPage(app);
  const pid = await waitFor(() => webProcess(app.pid), { what: 'the web process' });
  process.kill(pid, 'SIGKILL');
}

/** Ids of the program's dialog windows on the test's X display. */
function dialogs() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Qelnet Lumo'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
  return ids.filter((id) =>
    execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }).includes('_NET_WM_WINDOW_TYPE_DIALOG'),
  );
}

// The page's menu once the daemon's status is in (it is rebuilt when the status arrives).
const hasPageMenu = (labels) => ['Disconnected', 'Open Qelnet Lumo', 'Quit'].every((l) => labels.includes(l));

appTest('after the web process is killed the page comes back, and Quit still ends the program', async () => {
  const app = await startWithTray();
  try {
    const { item } = app;
    const first = await waitTray(item, hasPageMenu, 'the page’s tray menu');

    await crashAndRecover(app);
    // The bridge answers the new page.
    assert.equal(await withSession(app, (session) => session.reject('nope')), 'Command nope not found');
    assert.equal(app.exitStatus(), null);
    // The new page made its own menu (new items, new ids).
    const entries = await waitTray(item, hasPageMenu, 'the new page’s tray menu');
    assert.notDeepEqual(entries.map((e) => e.id), first.map((e) => e.id));
    assert.match(app.output(), /web process crashed/);
    await pick(app, item, 'Quit');
    assert.deepEqual(await app.waitExit(10000), { code: 0, signal: null });
  } finally {
    await app.close();
  }
});

appTest('a page that dies three times within a minute ends the program with an error dialog', async () => {
  const app = await startApp();
  try {
    await crashThreeTimes(app);
    const [dialog] = await waitFor(() => dialogs().length > 0 && dialogs(), { timeoutMs: 15000, what: 'the error dialog' });
    await sleep(500);
    assert.equal(app.exitStatus(), null, 'the program ended before the user saw why');
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    execFileSync('xdotool', ['key', '--window', dialog, 'Return']);
    const end = await app.waitExit(10000);
    assert.equal(end.signal, null);
    assert.notEqual(end.code, 0);
  } finally {
    await app.close();
  }
});

appTest('with the page gone for good, Quit in the tray still ends the program with 0', async () => {
  const app = await startWithTray();
  try {
    const { item } = app;
    await waitTray(item, hasPageMenu, 'the page’s tray menu');
    await crashThreeTimes(app);
    await waitFor(() => dialogs().length > 0, { timeoutMs: 15000, what: 'the error dialog' });
    await waitTray(item, (labels) => JSON.stringify(labels) === '["Quit"]', 'the native Quit menu');
    await pick(app, item, 'Quit');
    assert.deepEqual(await app.waitExit(10000), { code: 0, signal: null });
  } finally {
    await app.close();
  }
});
