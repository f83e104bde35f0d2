// Texts of any length that the page hands to the native side (a daemon's
// server name of a few megabytes, say) reach the desktop cut short, and
// nothing the desktop refuses ends the program.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { alive, appTest, closeAll, launchApp } from './lib/app.mjs';
import { repoRoot, sleep, waitFor } from './lib/paths.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
const HOST = path.join(repoRoot, 'tests/e2e/standins/tray_host.py');
const LIMIT = 256; // characters, the ellipsis included

// About 5 MB of UTF-8 with characters of one, two and three bytes.
const HUGE = 'Connected: ' + 'Zürich–名'.repeat(400_000);

let watcher;
after(async () => {
  await closeAll();
  if (watcher && watcher.exitCode === null) watcher.kill('SIGTERM');
});

async function setHugeTexts(app) {
  const rid = await app.call('plugin:tray|get_by_id', { id: 'main' });
  assert.ok(rid, 'no tray icon');
  await app.call('plugin:tray|set_tooltip', { rid, tooltip: HUGE });
  await app.call('plugin:tray|set_title', { rid, title: HUGE });
}

const CUT = [...HUGE].slice(0, LIMIT - 1).join('') + '…';

/** A menu item made with the huge text shows it cut. */
async function checkMenuItem(app) {
  const [item] = await app.call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'huge', text: HUGE } });
  assert.equal(await app.call('plugin:menu|text', { rid: item, kind: 'MenuItem' }), CUT);
}

appTest('without a tray host, huge tray texts neither end nor stall the program', async () => {
  const app = await launchApp({ name: 'huge-no-host' });
  await setHugeTexts(app);
  await sleep(1500); // time for the X server to refuse anything it would
  assert.ok(alive(app.pid), 'the program ended');
  assert.equal(await app.reject('nope'), 'Command nope not found');
  await checkMenuItem(app);
  await app.close();
});

appTest('a tray host is given the tray title cut to a sane length', async () => {
  let out = '';
  watcher = spawn(PYTHON, [HOST, 'watch'], { stdio: ['ignore', 'pipe', 'pipe'] });
  watcher.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('"ready"'), { what: 'the tray host stand-in' });
  const app = await launchApp({ name: 'huge-host' });
  const item = await waitFor(
    () => out.split('\n').filter((l) => l.includes('"registered"')).map((l) => JSON.parse(l).registered)[0],
    { timeoutMs: 15000, what: 'the indicator to register' },
  );
  await setHugeTexts(app);
  let title;
  await waitFor(
    async () => {
      const { stdout } = await run(PYTHON, [HOST, 'menu', item.service, item.path], { timeout: 10000, maxBuffer: 64 << 20 });
      title = JSON.parse(stdout).title;
      return title.endsWith('…');
    },
    { what: 'the cut title' },
  );
  assert.equal(title, CUT);
  assert.equal(await app.reject('nope'), 'Command nope not found');
  await app.close();
});
