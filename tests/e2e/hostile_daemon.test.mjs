// A daemon that misbehaves in its answers: texts of millions of characters
// (the window keeps drawing, and what it shows, its title and the tray's
// texts are cut), and a server list that never comes (the home view says so,
// and the list loads once the daemon answers again).
import { after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';
import { repoRoot, sleep, waitFor } from './lib/paths.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
const HOST = path.join(repoRoot, 'tests/e2e/standins/tray_host.py');

let sim;
let watcher;
afterEach(async () => {
  await closeAll();
  await sim?.stop();
  sim = null;
});
after(() => {
  if (watcher && watcher.exitCode === null) watcher.kill('SIGTERM');
});

const shown = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);

// Gaps between animation frames, from now on.
const FRAMES = `
  const m = (window.__frames = { gaps: [], last: 0 });
  const loop = (t) => {
    if (m.last) m.gaps.push(t - m.last);
    m.last = t;
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  return true;
`;

appTest('names of millions of characters: the window keeps drawing; title, views and tray show them cut', async () => {
  sim = await startSim();
  const ctl = simControl(sim.url);
  let out = '';
  watcher = spawn(PYTHON, [HOST, 'watch'], { stdio: ['ignore', 'pipe', 'pipe'] });
  watcher.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('"ready"'), { what: 'the tray host stand-in' });

  const app = await launchApp({ name: 'hostile-texts', env: ENGLISH });
  const item = await waitFor(
    () => out.split('\n').filter((l) => l.includes('"registered"')).map((l) => JSON.parse(l).registered)[0],
    { timeoutMs: 15000, what: 'the indicator to register' },
  );
  await waitFor(() => shown(app, '.home-view'), { timeoutMs: 20000, what: 'the home view' });
  const { servers } = await (await fetch(`${sim.url}/api/servers`)).json();
  const target = servers[0].id;

  // About 4 million characters of one, two and three UTF-8 bytes each.
  const huge = 'Zürich–名'.repeat(500_000);
  await app.execute(FRAMES);
  await ctl.state({ server: { id: target, name: huge, country: huge, city: huge, protocol: huge } });
  await ctl.state({ connected: true, server_id: target });
  const cutName = `${huge.slice(0, 255)}…`;
  await waitFor(async () => (await app.execute('return document.title')).includes(cutName.slice(0, 40)), {
    timeoutMs: 30000,
    what: 'the title to name the server',
  });
  // The refetch of the list and a few more polls. (Before the texts were cut,
  // the page froze for over a minute here; parsing the 40 MB list answer is
  // what still takes a second or two on a busy machine.)
  await sleep(7000);
  const gaps = await app.execute('return window.__frames.gaps');
  const longest = Math.max(...gaps);
  assert.ok(gaps.length > 20 && longest < 10_000, `frames: ${gaps.length}, longest gap ${Math.round(longest)} ms`);

  const title = await app.execute('return document.title');
  assert.ok(title.length < 400, `title of ${title.length} characters`);
  const pageText = await app.execute('return document.body.innerText.length');
  assert.ok(pageText < 20_000, `page text of ${pageText} characters`);

  // The servers list shows the name cut, and the row still connects by id.
  await new Screen(app).click(await new Screen(app).waitCss(`.sidebar-btn[title="${text('nav.servers')}"]`));
  const row = await waitFor(
    () => app.execute(`return [...document.querySelectorAll('.sp-row')].find((r) => r.dataset.serverId === arguments[0])?.innerText ?? null`, target),
    { timeoutMs: 15000, what: 'the row of the server' },
  );
  assert.ok(row.includes('…') && row.length < 2000, `row text of ${row.length} characters`);

  const tray = await waitFor(
    async () => {
      const { stdout } = await run(PYTHON, [HOST, 'menu', item.service, item.path], { timeout: 10000, maxBuffer: 64 << 20 });
      const menu = JSON.parse(stdout);
      return menu.title.startsWith('Connected: Zürich') ? menu : null;
    },
    { timeoutMs: 15000, what: 'the tray to name the server' },
  );
  assert.ok(tray.title.length <= 256 && tray.title.endsWith('…'), `tray title of ${tray.title.length} characters`);
  const status = tray.items.find((i) => i.label.startsWith('Connected: '));
  assert.ok(status && status.label.length <= 256 && status.label.endsWith('…'), 'the status line of the tray menu is cut');
  assert.equal(await app.reject('nope'), 'Command nope not found');
});

appTest('a server list that times out is reported in the home view, and loads on retry', async () => {
  sim = await startSim();
  const ctl = simControl(sim.url);
  // The first loads (at connect and with the first revision, then the first
  // retry) are carried out but never answered: each times out after 10 s.
  await ctl.hold({ count: 3, path: '/api/servers' });
  const app = await launchApp({ name: 'list-timeout', env: ENGLISH });
  const screen = new Screen(app);
  const failed = text('servers.loadFailed');

  await waitFor(() => shown(app, '.home-view .list-failed'), { timeoutMs: 25000, what: 'the home view to say the list failed' });
  assert.ok((await app.execute('return document.querySelector(".home-view .list-failed").innerText')).includes(failed));
  assert.ok(await screen.button(text('servers.retry')), 'no Retry button on the home view');
  assert.equal(await shown(app, '.connect-btn'), false);

  // Without a list there is nothing to open in the servers panel: its entry
  // is not in the sidebar until the list is in.
  assert.equal(await shown(app, '.sidebar-btn[data-nav="servers"]'), false);

  // Loaded again with a later status poll (or the Retry button) once the daemon answers.
  await waitFor(() => shown(app, '.connect-btn'), { timeoutMs: 40000, what: 'the connect button' });
  assert.equal(await shown(app, '.list-failed'), false);
  const entry = await screen.waitCss('.sidebar-btn[data-nav="servers"]');
  if (!(await shown(app, '.slide-panel .servers-panel'))) await screen.click(entry);
  await waitFor(() => shown(app, '.slide-panel .servers-panel .sp-row'), { what: 'the server rows' });
  const loads = (await ctl.requests()).filter((r) => r.method === 'GET' && r.path === '/api/servers');
  assert.ok(loads.length >= 4, `list loads: ${loads.length}`);
});
