// The support panel in the real program with a conversation of 2,000
// messages (every tenth with a picture): opening the panel, loading every
// earlier page and scrolling to the top, and a 15 s poll; long frames are
// found from the gaps between animation frames. Then a 4 MiB attachment is
// saved through the bridge: the time from the click to the whole file on
// disk, and the peak memory of the program and of its web process. Prints
// figures; never fails on a figure.
//
//   bench/support_panel.sh [build-dir]
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { scratchDir, sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ } from './lib/frames.mjs';

const LONG_MS = 50;
const CONTROL = '127.0.0.1:9859';

function figures(name, gaps, extra = '') {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  console.log(
    `${name.padEnd(30)} frames ${String(gaps.length).padStart(5)}   median ${pick(0.5).toFixed(1).padStart(6)} ms` +
      `   p95 ${pick(0.95).toFixed(1).padStart(6)} ms   max ${(sorted.at(-1) ?? 0).toFixed(1).padStart(6)} ms` +
      `   over ${LONG_MS} ms: ${gaps.filter((g) => g > LONG_MS).length}${extra}`,
  );
}

async function measure(app, name, action, extra = async () => '') {
  await app.execute(MONITOR);
  await sleep(300);
  await app.execute(READ);
  await action();
  await sleep(400);
  figures(name, await app.execute(READ), await extra());
}

function control(op, body) {
  const payload = JSON.stringify(body ?? {});
  return new Promise((resolve, reject) => {
    const req = http.request(`http://${CONTROL}/__sim/${op}`, { method: 'POST', agent: false, headers: { 'content-type': 'application/json' } }, (res) => {
      let t = '';
      res.on('data', (d) => (t += d));
      res.on('end', () => resolve(t));
    });
    req.on('error', reject);
    req.end(payload);
  });
}

const rowsInDom = (app) => app.execute('return document.querySelectorAll(".support-message").length');
const held = (app) => app.execute('return document.querySelectorAll(".support-row").length');

function peakKiB(pid) {
  try {
    return Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}
function webProcesses(hostPid) {
  const out = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' });
  return out.split('\n').map((l) => l.trim().split(/\s+/)).filter((f) => f[1] === String(hostPid) && /WebKitWebProces/.test(f[2] ?? '')).map((f) => Number(f[0]));
}

const home = scratchDir('qel-support-bench-');
const downloads = path.join(home, 'Downloads');
fs.mkdirSync(path.join(home, 'config'), { recursive: true });
fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

const sim = await startSim({ args: ['--control', CONTROL] });
try {
  await control('state', { support: { reply_delay_ms: null } });
  await control('support/seed', { count: 2000, image_every: 10 });
  await control('support/reply', {
    text: 'The report you asked for.',
    attachments: [{ name: 'report.bin', mime_type: 'application/octet-stream', size: 4 * 1024 * 1024, fill: 9 }],
  });
  const app = await launchApp({ name: 'support-bench', env: { LANG: 'C.UTF-8', XDG_CONFIG_HOME: path.join(home, 'config') } });
  await waitFor(() => app.execute('return !!document.querySelector(".sidebar-btn")'), { timeoutMs: 15000, what: 'the sidebar' });
  await sleep(2000);

  await measure(app, 'open the support panel', async () => {
    await app.execute('document.querySelectorAll(".sidebar-btn")[3].click(); return true;');
    await waitFor(() => app.execute('return document.querySelectorAll(".support-message").length > 0'), { timeoutMs: 15000, what: 'messages' });
    await sleep(800);
  }, async () => `   messages in the page: ${await rowsInDom(app)}`);

  await measure(app, 'load all 2,001 and go to top', async () => {
    for (let i = 0; i < 60; i++) {
      const more = await app.execute('const b = document.querySelector(".support-chat-pane .support-older"); if (!b) return false; b.click(); return true;');
      if (!more) break;
      await sleep(250);
    }
    for (let i = 0; i < 40; i++) {
      await app.execute('const h = document.querySelector(".support-chat-pane .support-history"); h.scrollTop = Math.max(0, h.scrollTop - 4000); return true;');
      await sleep(50);
    }
    await app.execute('document.querySelector(".support-chat-pane .support-history").scrollTop = 0; return true;');
    await sleep(500);
  }, async () => `   at the top: ${await app.execute('return document.querySelector(".support-chat-pane .support-history").scrollTop')} px, older button gone: ${await app.execute('return !document.querySelector(".support-chat-pane .support-older")')}, in the page: ${await held(app)}`);

  await measure(app, 'a 15 s poll', async () => sleep(16000), async () => `   in the page: ${await held(app)}`);

  // The 4 MiB attachment: scroll back to the end where it is.
  await app.execute('const h = document.querySelector(".support-chat-pane .support-history"); h.scrollTop = h.scrollHeight; return true;');
  await waitFor(() => app.execute('return [...document.querySelectorAll(".support-attachment-save")].some((b) => b.textContent === "report.bin")'), { timeoutMs: 15000, what: 'the attachment button' });
  const hostPid = app.pid;
  const web = webProcesses(hostPid);
  const before = { host: peakKiB(hostPid), web: web.map(peakKiB) };
  const file = path.join(downloads, 'report.bin');
  await measure(app, 'save a 4 MiB attachment', async () => {
    const started = Date.now();
    await app.execute('[...document.querySelectorAll(".support-attachment-save")].find((b) => b.textContent === "report.bin").click(); return true;');
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size === 4 * 1024 * 1024, { timeoutMs: 30000, intervalMs: 5, what: 'the file' });
    console.log(`4 MiB attachment: click to whole file on disk ${Date.now() - started} ms`);
  });
  const after = { host: peakKiB(hostPid), web: web.map(peakKiB) };
  console.log(`peak memory (VmHWM) host ${(before.host / 1024).toFixed(0)} -> ${(after.host / 1024).toFixed(0)} MiB; web process ${before.web.map((k) => (k / 1024).toFixed(0)).join(',')} -> ${after.web.map((k) => (k / 1024).toFixed(0)).join(',')} MiB`);
  await closeAll();
} finally {
  await sim.stop();
}
