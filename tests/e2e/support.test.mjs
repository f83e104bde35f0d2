// The support panel against the daemon simulator: writing to support (the
// client header, the request id kept for a re-send, a failed delivery and
// Retry), the logs confirmation, the 24 MiB screenshot limit, saving an
// attachment twice into the download folder with the file manager asked to
// show it, the unread count on the launcher (a bus monitor catches the
// signal) and the red dot on the tray icon (read back from the tray item).
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { repoRoot, scratchDir, sleep, waitFor } from './lib/paths.mjs';
import { startSim } from './lib/sim.mjs';
import { simControl } from './lib/simctl.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';

const run = promisify(execFile);
const PYTHON = '/usr/bin/python3';
const STANDINS = path.join(repoRoot, 'tests/e2e/standins');
const CONTROL = '127.0.0.1:9852';
const IMAGE_LIMIT = 25_165_824;

let sim;
let ctl;
const children = [];
const home = scratchDir('qel-support-home-');
const downloads = path.join(home, 'Downloads');
const configHome = path.join(home, 'config');
fs.mkdirSync(configHome, { recursive: true });
fs.writeFileSync(path.join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const APP_ENV = { ...ENGLISH, XDG_CONFIG_HOME: configHome };

function control(method, op, body) {
  const payload = body === undefined ? '' : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(`http://${CONTROL}/__sim/${op}`, {
      method,
      agent: false,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(payload) },
    }, (res) => {
      let t = '';
      res.on('data', (d) => (t += d));
      res.on('end', () => (res.statusCode < 300 ? resolve(t ? JSON.parse(t) : null) : reject(new Error(`${op}: ${res.statusCode} ${t}`))));
    });
    req.on('error', reject);
    req.end(payload);
  });
}
const setSupport = (support) => control('POST', 'state', { support });

/** A long-running helper whose JSON lines are collected. */
function helper(argv) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  const h = { child, out: '' };
  child.stdout.on('data', (d) => (h.out += d));
  child.stderr.on('data', (d) => (h.out += d));
  children.push(child);
  return h;
}
const jsonLines = (h) => h.out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));

// ---- the launcher signal, as dbus-monitor prints it ------------------------------------
function badgeUpdates(monitor) {
  const out = [];
  for (const block of monitor.out.split(/\n(?=signal )/)) {
    if (!block.includes('member=Update') || !block.includes('interface=com.canonical.Unity.LauncherEntry')) continue;
    const uri = /string "(application:\/\/[^"]*)"/.exec(block)?.[1];
    const count = /string "count"\s+variant\s+int64 (\d+)/.exec(block)?.[1];
    const visible = /string "count-visible"\s+variant\s+boolean (true|false)/.exec(block)?.[1];
    out.push({ path: /path=([^;]+);/.exec(block)?.[1], uri, count: Number(count), visible: visible === 'true' });
  }
  return out;
}

before(async () => {
  sim = await startSim({ args: ['--control', CONTROL] });
  ctl = simControl(`http://${CONTROL}`);
  await setSupport({ reply_delay_ms: null });
});
after(async () => {
  await closeAll();
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  await sim?.stop();
});

async function openSupport(app, screen) {
  await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.support')}"]`, 30000));
  await screen.waitCss('.support-view .support-composer textarea', 30000);
}

/** Waits until some element of the page holds `wanted` as text. */
const waitForText = (app, wanted, timeoutMs = 10000) =>
  waitFor(() => app.execute('return document.body.textContent.includes(arguments[0])', wanted), {
    timeoutMs,
    what: `the text "${wanted}"`,
  });

const posts = async (p) => (await ctl.requests()).filter((r) => r.method === 'POST' && r.path === p);

appTest('write to support, see a failed message with Retry, and re-send under the same request id', async () => {
  const app = await launchApp({ name: 'support-chat', env: APP_ENV });
  const screen = new Screen(app);
  await openSupport(app, screen);
  await screen.waitText(text('support.asynchronous'), 30000);

  // Delivered: the daemon got the client header and the text as typed.
  const field = await screen.waitCss('.support-composer textarea');
  const evil = 'Hello <img src=x onerror="window.__pwned=1"> team ';
  await screen.type(field, evil);
  await screen.enter(field);
  await waitFor(async () => (await posts('/api/support/messages')).length === 1, { timeoutMs: 30000, what: 'the message post' });
  const [post] = await posts('/api/support/messages');
  assert.equal(post.headers['x-qel-support-client'], '{"kind":"desktop","platform":"Linux","version":"26.10.37"}');
  assert.equal(post.body.text, evil);
  assert.match(post.body.request_id, /^[0-9a-f]{32}$/);
  await waitFor(() => app.execute(`return [...document.querySelectorAll('.support-message.outgoing .support-text')].some((p) => p.textContent === arguments[0])`, evil), { what: 'the sent message shown as text' });
  assert.equal(await app.execute('return window.__pwned === undefined && !document.querySelector(".support-text img")'), true);

  // The daemon fails the post: the draft stays, Enter again re-sends the same request id.
  await setSupport({ refuse_messages: 1 });
  await screen.type(field, 'Second try');
  await screen.enter(field);
  await screen.waitText('Support is busy', 30000);
  assert.equal(await screen.value(field), 'Second try');
  await screen.enter(field);
  await waitFor(async () => (await posts('/api/support/messages')).length === 3, { timeoutMs: 30000, what: 'the re-send' });
  const [, failedPost, resent] = await posts('/api/support/messages');
  assert.equal(resent.body.request_id, failedPost.body.request_id);
  await waitFor(async () => (await screen.value(field)) === '', { what: 'the field to empty' });

  // A message whose delivery failed shows "Waiting to retry" and Retry.
  await setSupport({ fail_delivery: true });
  await screen.type(field, 'Please answer');
  await screen.enter(field);
  await screen.waitText(text('support.failed'), 30000);
  await setSupport({ fail_delivery: false });
  await screen.clickButton(text('support.retry'));
  await waitFor(async () => (await posts('/api/support/messages/')).length >= 0 && !(await screen.pageText()).includes(text('support.failed')), { what: 'the retried message delivered' });
  const retries = (await ctl.requests()).filter((r) => r.method === 'POST' && /\/api\/support\/messages\/[^/]+\/retry$/.test(r.path));
  assert.equal(retries.length, 1);
  await app.screenshot('support-chat');
  await app.close();
});

appTest('logs go only after the confirmation', async () => {
  await setSupport({ logs_available_at: null });
  const app = await launchApp({ name: 'support-logs', env: APP_ENV });
  const screen = new Screen(app);
  await openSupport(app, screen);
  const before = (await posts('/api/support/logs')).length;
  // Clicked only once it is enabled and the sliding panel has come to rest,
  // so that the click lands on it.
  const place = () =>
    app.execute(
      'const b = document.querySelector(".support-send-logs"); if (!b || b.disabled) return null; const r = b.getBoundingClientRect(); return `${r.x},${r.y}`;',
    );
  const sendLogsReady = () =>
    waitFor(
      async () => {
        const first = await place();
        await sleep(150);
        return first !== null && first === (await place());
      },
      { timeoutMs: 30000, what: 'Send logs to be enabled and at rest' },
    );

  await sendLogsReady();
  await screen.clickButton(text('support.sendLogs'));
  await screen.waitText(text('support.confirmLogsTitle'), 30000);
  await screen.clickButton(text('support.cancel'));
  await sleep(300);
  assert.equal((await posts('/api/support/logs')).length, before);
  assert.equal(await app.execute('return !!document.querySelector(".slide-panel .support-view")'), true);

  await sendLogsReady();
  await screen.clickButton(text('support.sendLogs'));
  await screen.waitText(text('support.confirmLogsTitle'), 30000);
  await screen.click(await screen.waitCss('.support-confirm-send'));
  await waitFor(async () => (await posts('/api/support/logs')).length === before + 1, { timeoutMs: 30000, what: 'the log post' });
  // Shared: the button waits for a reply, and says so.
  await screen.waitText(text('support.logsCooldown', { time: '' }).split('{time}')[0].slice(0, 30));
  assert.equal(await app.execute('return document.querySelector(".support-send-logs").disabled'), true);
  await app.close();
});

// Pastes a PNG of `size` bytes into the message field.
function pasteImage(app, size) {
  return app.execute(
    `const size = arguments[0];
     const bytes = new Uint8Array(size);
     bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
     const dt = new DataTransfer();
     dt.items.add(new File([bytes], 'screen.png', { type: 'image/png' }));
     const field = document.querySelector('.support-composer textarea');
     const event = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
     field.dispatchEvent(event);
     return event.defaultPrevented;`,
    size,
  );
}

appTest('a screenshot of exactly 24 MiB is asked about and sent; one byte more is refused', async () => {
  await setSupport({ images_available_at: null });
  const app = await launchApp({ name: 'support-image', env: APP_ENV });
  const screen = new Screen(app);
  await openSupport(app, screen);

  assert.equal(await pasteImage(app, IMAGE_LIMIT + 1), true);
  await screen.waitText('Image is larger than 24 MiB');
  assert.equal(await app.execute('return !!document.querySelector("dialog.support-confirm")'), false);

  assert.equal(await pasteImage(app, IMAGE_LIMIT), true);
  await screen.waitText(text('support.confirmImageTitle'), 20000);
  await screen.click(await screen.waitCss('.support-confirm-send'));
  const started = Date.now();
  await waitFor(async () => (await posts('/api/support/images')).length === 1, { timeoutMs: 60000, what: 'the screenshot post' });
  // The window kept answering meanwhile.
  assert.equal(await app.execute('return 1 + 1'), 2);
  await waitForText(app, 'screenshot.png', 30000);
  const page = await (await fetch(`${sim.url}/api/support/messages?offset=0&limit=5`)).json();
  const shot = page.messages.flatMap((m) => m.attachments ?? []).find((a) => a.name === 'screenshot.png');
  assert.equal(shot.original_bytes, IMAGE_LIMIT);
  console.log(`24 MiB screenshot: confirmed to posted in ${Date.now() - started} ms`);
  await app.close();
});

appTest('an attachment saved twice lands as "name" and "1-name" and the file manager is asked to show it', async () => {
  const fm = helper([PYTHON, path.join(STANDINS, 'file_manager.py')]);
  await waitFor(() => jsonLines(fm).some((e) => e.ready), { what: 'the file manager stand-in' });
  await control('POST', 'support/reply', {
    text: 'Here is what you asked for.',
    agent_name: 'Aiko <b>',
    attachments: [
      { name: 'notes.txt', mime_type: 'text/plain', text: 'line one\n<script>alert(1)</script>\n' },
      { name: 'big.bin', mime_type: 'application/octet-stream', size: 4 * 1024 * 1024, fill: 7 },
    ],
  });
  const app = await launchApp({ name: 'support-attachment', env: APP_ENV });
  const screen = new Screen(app);
  await openSupport(app, screen);
  await waitForText(app, 'Aiko <b>', 20000);

  for (let i = 0; i < 2; i++) {
    await screen.clickButton('notes.txt');
    await waitFor(() => fs.existsSync(path.join(downloads, i === 0 ? 'notes.txt' : '1-notes.txt')), { what: `save ${i + 1}` });
  }
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['1-notes.txt', 'notes.txt']);
  assert.equal(fs.readFileSync(path.join(downloads, '1-notes.txt'), 'utf8'), 'line one\n<script>alert(1)</script>\n');
  await waitFor(() => jsonLines(fm).filter((e) => e.show_items).length === 2, { what: 'two ShowItems calls' });
  assert.deepEqual(
    jsonLines(fm).filter((e) => e.show_items).map((e) => e.show_items),
    [[`file://${downloads}/notes.txt`], [`file://${downloads}/1-notes.txt`]],
  );

  // The text attachment opens as text.
  const notes = `[...document.querySelectorAll('.support-attachment details')].find((d) => d.querySelector('summary').textContent === 'notes.txt')`;
  await app.execute(`${notes}.querySelector('summary').click()`);
  await waitFor(() => app.execute(`return ${notes}.querySelector('pre').textContent`), { what: 'the text attachment opened' });
  assert.equal(await app.execute(`return ${notes}.querySelector('pre').textContent`), 'line one\n<script>alert(1)</script>\n');
  assert.equal(await app.execute(`return ${notes}.querySelector('script')`), null);

  // 4 MiB through the bridge: on disk whole, the window answering meanwhile.
  const started = Date.now();
  await screen.clickButton('big.bin');
  let answered = 0;
  await waitFor(async () => {
    await app.execute('return 1');
    answered += 1;
    const f = path.join(downloads, 'big.bin');
    return fs.existsSync(f) && fs.statSync(f).size === 4 * 1024 * 1024;
  }, { timeoutMs: 30000, what: 'the 4 MiB attachment on disk' });
  console.log(`4 MiB attachment: click to file on disk in ${Date.now() - started} ms (${answered} page round trips meanwhile)`);
  assert.ok(fs.readFileSync(path.join(downloads, 'big.bin')).every((b) => b === 7));
  await app.screenshot('support-chat-attachments');

  await screen.click(await screen.waitCss('.support-sections button:nth-child(2)'));
  await screen.waitCss('.support-announcement');
  await app.screenshot('support-announcements');
  await app.close();
});

appTest('the unread count goes to the launcher only when it changes, and the tray icon gets a red dot', async () => {
  const monitor = helper(['dbus-monitor', '--session', "type='signal',interface='com.canonical.Unity.LauncherEntry'"]);
  const tray = helper([PYTHON, path.join(STANDINS, 'tray_host.py'), 'watch']);
  await waitFor(() => jsonLines(tray).some((e) => e.ready), { what: 'the tray host stand-in' });
  await sleep(300);

  await control('POST', 'support/new-conversation');
  await control('POST', 'support/reply', { text: 'News for you' });
  await control('POST', 'support/announce', { title: 'Fresh <i>news</i>', summary: 'Read me' });
  const status = await (await fetch(`${sim.url}/api/support`)).json();
  const expected = status.unread + status.announcements_unread;
  assert.ok(expected >= 2);

  const app = await launchApp({ name: 'support-badge', env: APP_ENV });
  // The first count goes out whatever it is (clearing a badge of an earlier
  // run); then the daemon's count.
  await waitFor(() => badgeUpdates(monitor).some((u) => u.count === expected), { timeoutMs: 15000, what: 'the launcher update' });
  const first = badgeUpdates(monitor);
  assert.deepEqual(first.at(-1), { path: '/com/qel/desktop', uri: 'application://qel-desktop.desktop', count: expected, visible: true });
  assert.ok(first.length <= 2 && (first.length === 1 || (first[0].count === 0 && !first[0].visible)), JSON.stringify(first));

  // Dotted tray icon while something is unread.
  const item = await waitFor(() => jsonLines(tray).find((e) => e.registered)?.registered, { timeoutMs: 15000, what: 'the tray item' });
  const pixel = async (x, y) => {
    const { stdout } = await run(PYTHON, [path.join(STANDINS, 'tray_host.py'), 'icon', item.service, item.path]);
    const icon = JSON.parse(stdout);
    const file = path.join(icon.theme_path, `${icon.name}.png`);
    const raw = execFileSync('convert', [file, '-depth', '8', 'rgba:-']);
    const w = Number(execFileSync('identify', ['-format', '%w', file]).toString());
    return Array.from(raw.subarray((y * w + x) * 4, (y * w + x) * 4 + 4));
  };
  await waitFor(async () => (await pixel(52, 12)).join() === '220,38,38,255', { timeoutMs: 15000, what: 'the red dot' });
  // Its white rim, and the mark's colour outside the dot.
  assert.deepEqual(await pixel(51, 0), [255, 255, 255, 255]);
  assert.ok(['34,197,94', '59,130,246'].includes((await pixel(2, 32)).slice(0, 3).join()), 'the mark in green or blue');

  // Polls that bring the same count send nothing more.
  const sent = badgeUpdates(monitor).length;
  await sleep(12000);
  assert.equal(badgeUpdates(monitor).length, sent);

  // Reading everything: the count drops to 0, the badge hides, the dot goes.
  const screen = new Screen(app);
  await openSupport(app, screen);
  const tab = await screen.waitCss('.support-sections button:nth-child(2)');
  assert.equal(await screen.textOf(tab), `${text('support.announcements')}· ${status.announcements_unread}`);
  await screen.click(tab);
  await screen.waitCss('.support-announcement:has(.announcement-dot)');
  for (let shot = true; ; shot = false) {
    const card = await screen.css('.support-announcement:has(.announcement-dot)');
    if (!card) break;
    await screen.click(card);
    const back = await screen.waitCss('.support-announcement-header button');
    if (shot) await app.screenshot('support-announcement-reader');
    // Marked read once it is open; then back to the list.
    await waitFor(async () => !(await app.execute('return !!document.querySelector(".support-announcement:focus .announcement-dot")')), { what: 'the announcement marked read' });
    await screen.click(back);
    await screen.waitCss('.support-announcement');
    await sleep(500);
  }
  await waitFor(() => badgeUpdates(monitor).at(-1)?.count === 0, { timeoutMs: 30000, what: `the badge to reach 0 (${JSON.stringify(badgeUpdates(monitor))})` });
  assert.equal(badgeUpdates(monitor).at(-1).visible, false);
  await waitFor(async () => (await pixel(52, 12))[3] === 0 || (await pixel(52, 12)).join() !== '220,38,38,255', { timeoutMs: 15000, what: 'the plain icon' });
  await app.close();
});
