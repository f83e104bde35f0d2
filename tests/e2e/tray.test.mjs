// The tray icon's menu as a desktop's tray host reads it over D-Bus: a
// stand-in StatusNotifierWatcher on the test's session bus takes the
// indicator's registration, then reads its menu (com.canonical.dbusmenu
// GetLayout) and title, and picks items the way a user does.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startStandIn } from './lib/standin.mjs';
import { ENGLISH } from './lib/ui.mjs';
import { repoRoot, waitFor } from './lib/paths.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3'; // the system interpreter, which has GObject introspection
const HOST = path.join(repoRoot, 'tests/e2e/standins/tray_host.py');

let watcher;
let watcherOut = '';
let daemon;
let daemonClosed = false;
const baseStatus = {
  connected: false,
  recovering: false,
  server_id: null,
  server_name: null,
  last_server_id: null,
  last_server_name: null,
  state_revision: 1,
  tun_enabled: false,
  capture_mode: 'tun',
};
let status = { ...baseStatus };
const posts = (p) => daemon.requests.filter((r) => r.method === 'POST' && r.path === p);

before(async () => {
  watcher = spawn(PYTHON, [HOST, 'watch'], { stdio: ['ignore', 'pipe', 'pipe'] });
  watcher.stdout.on('data', (d) => (watcherOut += d));
  watcher.stderr.on('data', (d) => (watcherOut += d));
  await waitFor(() => watcherOut.includes('"ready"') || watcher.exitCode !== null, { what: 'the tray host stand-in' });
  if (watcher.exitCode !== null) throw new Error(`tray host stand-in ended: ${watcherOut}`);

  // The daemon: a status the test sets; every other call fails, which the
  // application takes in its stride.
  daemon = await startStandIn({
    port: 9847,
    routes: {
      '/api/version': { version: '3.14.2' },
      '/api/status': () => ({ body: status }),
      'POST /api/disconnect': () => ({ body: {} }),
      'POST /api/connect': () => ({ body: {} }),
    },
  });
});

after(async () => {
  await closeAll();
  if (daemon && !daemonClosed) await daemon.close();
  if (watcher && watcher.exitCode === null) {
    watcher.kill('SIGTERM');
    await new Promise((resolve) => watcher.once('exit', resolve));
  }
});

/** The indicator that registered last (each program registers its own). */
function registration(after = null) {
  let found = null;
  for (const line of watcherOut.split('\n')) {
    if (!line.startsWith('{')) continue;
    const event = JSON.parse(line);
    if (event.registered) found = event.registered;
  }
  return found && JSON.stringify(found) !== JSON.stringify(after) ? found : null;
}

async function readTray(item) {
  const { stdout } = await run(PYTHON, [HOST, 'menu', item.service, item.path], { timeout: 10000 });
  return JSON.parse(stdout);
}

// dbusmenu labels mark an access key with "_" and a literal underscore with
// "__"; this is the text a tray host shows.
function shownLabel(label) {
  return label.replace(/_(_?)/g, (_m, second) => second);
}

/** The menu as lines: "-" for a separator, "(text)" for a disabled item. */
function lines(tray) {
  return tray.items
    .filter((i) => i.visible)
    .map((i) => (i.type === 'separator' ? '-' : i.enabled ? shownLabel(i.label) : `(${shownLabel(i.label)})`));
}

async function waitMenu(item, expected, title) {
  let last = null;
  const matches = async () => {
    last = await readTray(item);
    return JSON.stringify(lines(last)) === JSON.stringify(expected) && (title === undefined || last.title === title);
  };
  try {
    await waitFor(matches, { timeoutMs: 15000, what: `the tray menu ${JSON.stringify(expected)}` });
  } catch (error) {
    error.message += ` (last: ${JSON.stringify(last && { ...last, items: lines(last) })})`;
    throw error;
  }
  return last;
}

async function pick(item, tray, label) {
  const entry = tray.items.find((i) => shownLabel(i.label) === label);
  assert.ok(entry, `no item "${label}"`);
  await run(PYTHON, [HOST, 'click', item.service, item.path, String(entry.id)], { timeout: 10000 });
}

appTest('the tray menu offers Connect, Open and Quit, follows the status, and acts on picks', async () => {
  const app = await launchApp({ name: 'tray', env: ENGLISH });
  const item = await waitFor(registration, { timeoutMs: 15000, what: 'the indicator to register with the tray host' });

  // Idle, nothing to reconnect to.
  await waitMenu(item, ['(Disconnected)', '-', '-', 'Open Qelnet Lumo', 'Quit'], 'Disconnected');

  // Connected: names from the daemon keep their underscores.
  status = { ...baseStatus, connected: true, server_id: 'de_fra_1', server_name: 'Fast_Lane__01' };
  let tray = await waitMenu(
    item,
    ['(Connected: Fast_Lane__01)', '-', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit'],
    'Connected: Fast_Lane__01',
  );
  await pick(item, tray, 'Disconnect');
  await waitFor(() => posts('/api/disconnect').length === 1, { what: 'the disconnect call' });

  // Disconnected with a last server: "Connect to" it.
  status = { ...baseStatus, last_server_id: 'de_fra_1', last_server_name: 'Fast_Lane__01' };
  tray = await waitMenu(item, ['(Disconnected)', '-', 'Connect to Fast_Lane__01', '-', 'Open Qelnet Lumo', 'Quit']);
  await pick(item, tray, 'Connect to Fast_Lane__01');
  await waitFor(() => posts('/api/connect').length === 1, { what: 'the connect call' });
  assert.deepEqual(JSON.parse(posts('/api/connect')[0].body), { server_id: 'de_fra_1' });

  // The same status polled again and again rebuilds nothing: a new menu
  // would come with new item ids.
  const before = (await readTray(item)).items.map((i) => i.id);
  await new Promise((r) => setTimeout(r, 12000)); // two more status polls
  const afterPolls = (await readTray(item)).items.map((i) => i.id);
  assert.deepEqual(afterPolls, before, 'the menu was rebuilt although nothing changed');

  // Quit ends the program with exit code 0.
  await pick(item, await readTray(item), 'Quit');
  assert.equal(await app.waitExit(10000), 0);
  await app.close();
});

appTest('without a daemon at start-up the first line reads "qeld unreachable"', async () => {
  const earlier = registration();
  await daemon.close();
  daemonClosed = true;
  const app = await launchApp({ name: 'tray-unreachable', env: ENGLISH });
  const item = await waitFor(() => registration(earlier), { timeoutMs: 15000, what: 'the indicator to register with the tray host' });
  await waitMenu(item, ['(qeld unreachable)', '-', '-', 'Open Qelnet Lumo', 'Quit'], 'qeld unreachable');
  await app.close();
});
