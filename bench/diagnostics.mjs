// The logs panel under load, in the real program: a stream of 10,000 lines
// that grows while it refreshes every 3 s with Follow on, and the outbounds
// table with 500 outbounds refreshing every 3 s. Long frames come from the
// gaps between animation frames, long tasks from how late a 20 ms timer
// chain fires; the CPU time of the whole process tree (program, web and
// network processes) with the logs panel open and refreshing is set beside
// the home view's. Prints figures; never fails on a figure.
//
//   bench/diagnostics.sh [build-dir]
import { execFileSync } from 'node:child_process';
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { descendants, treeCpuSeconds } from './lib/procfs.mjs';

const LINES = 10_000;
const OUTBOUNDS = 500;
const LONG_MS = 50;
const WINDOW_MS = 30_000;
const CONTROL = '127.0.0.1:9854';

const PROBES = `
  const m = window.__bench || (window.__bench = { gaps: [], late: [], work: [], last: 0, on: false });
  m.gaps = []; m.late = []; m.work = []; m.last = 0;
  if (!m.on) {
    m.on = true;
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      const url = this.url;
      return text.call(this).then((body) => {
        const t0 = performance.now();
        if (url.includes('/api/logs') || url.includes('/api/outbounds')) setTimeout(() => m.work.push(performance.now() - t0), 0);
        return body;
      });
    };
    const frame = (t) => { if (m.last) m.gaps.push(t - m.last); m.last = t; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    let due = performance.now() + 20;
    const tick = () => { const now = performance.now(); m.late.push(now - due); due = now + 20; setTimeout(tick, 20); };
    setTimeout(tick, 20);
  }
  return true;
`;
const READ =
  'const m = window.__bench; const out = { gaps: m.gaps, late: m.late, work: m.work }; m.gaps = []; m.late = []; m.work = []; return out;';

async function control(op, body = {}) {
  const r = await fetch(`http://${CONTROL}/__sim/${op}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${op}: ${r.status} ${await r.text()}`);
  return r.json();
}

function stats(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  return { n: list.length, median: pick(0.5), p95: pick(0.95), max: sorted.at(-1) ?? 0, over: list.filter((g) => g > LONG_MS).length };
}

function report(name, { gaps, late, work }) {
  const f = stats(gaps);
  const l = stats(late);
  const w = stats(work);
  console.log(
    `${name.padEnd(34)} frames ${String(f.n).padStart(5)}  median ${f.median.toFixed(1).padStart(5)} ms  p95 ${f.p95
      .toFixed(1)
      .padStart(5)} ms  max ${f.max.toFixed(1).padStart(6)} ms  over ${LONG_MS} ms: ${String(f.over).padStart(3)}` +
      `  | timer late max ${l.max.toFixed(1).padStart(6)} ms, over ${LONG_MS} ms: ${String(l.over).padStart(3)}` +
      (w.n ? `  | work per answer (${w.n}) median ${w.median.toFixed(1)} ms, max ${w.max.toFixed(1)} ms` : ''),
  );
  return { name, frameMax: f.max, frameOver: f.over, lateMax: l.max, lateOver: l.over, workMax: w.max };
}

async function cpuOver(app, ms) {
  const a = treeCpuSeconds(app.pid);
  await sleep(ms);
  return ((treeCpuSeconds(app.pid) - a) / (ms / 1000)) * 100;
}

const sim = await startSim({ args: ['--control', CONTROL] });
const results = [];
try {
  await control('state', { connected: true });
  const app = await launchApp({ name: 'bench-diagnostics' });
  await waitFor(() => app.execute('return !!document.querySelector(".home-view")'), { timeoutMs: 20000, what: 'home' });
  await sleep(4000);

  const home = await cpuOver(app, WINDOW_MS);
  try {
    execFileSync('renice', ['-n', '-10', '-p', ...descendants(app.pid).map(String)], { stdio: 'ignore' });
  } catch {
    console.log('(could not raise the priority of the program)');
  }
  await app.execute(PROBES);
  await sleep(500);
  await app.execute(READ);
  await sleep(10_000);
  results.push(report('home view, idle (floor)', await app.execute(READ)));

  await app.execute('document.querySelector(".sidebar-btn[title=Logs]").click(); return true;');
  await waitFor(() => app.execute('return !!document.querySelector(".logs-view")'), { what: 'the logs panel' });
  await sleep(1500);
  await app.execute(READ);
  const idleLogs = await cpuOver(app, WINDOW_MS);
  results.push(report('logs panel, daemon stream', await app.execute(READ)));
  console.log(
    `CPU of the process tree over ${WINDOW_MS / 1000} s: home view ${home.toFixed(1)} %, ` +
      `logs panel open (daemon stream, refreshing every 3 s) ${idleLogs.toFixed(1)} %`,
  );

  // 10,000 connection lines, a few more every second.
  await control('diagnostics/logs/options', { keep: LINES, answer_lines: LINES, busy: 20 });
  await control('diagnostics/logs/fill', { stream: 'flows', count: LINES });
  await app.execute('document.querySelector("[role=tab][data-tab=flows]").click(); return true;');
  await waitFor(() => app.execute('return Number(document.querySelector(".log-output")?.dataset.lines) >= 9000'), {
    timeoutMs: 20000,
    what: 'the 10,000 lines',
  });
  await sleep(1000);
  await app.execute(READ);
  const busyCpu = cpuOver(app, WINDOW_MS);
  const dom = [];
  for (let i = 0; i < 6; i++) {
    await sleep(WINDOW_MS / 6);
    dom.push(await app.execute('return document.querySelectorAll(".log-output .entry").length'));
  }
  results.push(report(`${LINES} lines, follow, 3 s refresh`, await app.execute(READ)));
  const atEnd = await app.execute(
    'const o = document.querySelector(".log-output"); return Math.abs(o.scrollTop + o.clientHeight - o.scrollHeight) < 4;',
  );
  console.log(`lines in the page while showing ${LINES}: ${Math.min(...dom)}–${Math.max(...dom)}; at the newest line: ${atEnd}`);
  console.log(`CPU of the process tree with ${LINES} lines refreshing: ${(await busyCpu).toFixed(1)} %`);

  // The first drawing of 10,000 lines: switching to the stream from another tab.
  await app.execute('document.querySelector("[role=tab][data-tab=main]").click(); return true;');
  await sleep(1500);
  await app.execute(READ);
  await app.execute('document.querySelector("[role=tab][data-tab=flows]").click(); return true;');
  await sleep(4000);
  results.push(report(`switch to ${LINES} lines`, await app.execute(READ)));

  // 500 outbounds refreshing every 3 s.
  await control('diagnostics/logs/options', { busy: 0 });
  await control('diagnostics/outbounds', { extra: OUTBOUNDS });
  await app.execute('document.querySelector("[role=tab][data-tab=outbounds]").click(); return true;');
  // Only the rows in view are in the page: the list's height tells how many there are.
  await waitFor(() => app.execute(`return parseFloat(document.querySelector(".monitor .wl-list")?.style.height || 0) >= ${OUTBOUNDS * 20}`), {
    timeoutMs: 20000,
    what: 'the outbounds',
  });
  await sleep(1000);
  await app.execute(READ);
  await sleep(WINDOW_MS);
  results.push(report(`${OUTBOUNDS}+ outbounds, 3 s refresh`, await app.execute(READ)));
  console.log(`outbound rows in the page: ${await app.execute('return document.querySelectorAll(".monitor .ob-row, .monitor tbody tr").length')}`);

  const worst = results.reduce((a, r) => Math.max(a, r.frameMax), 0);
  const long = results.reduce((a, r) => a + r.frameOver + r.lateOver, 0);
  console.log(`overall: longest frame ${worst.toFixed(1)} ms, frames or timer delays over ${LONG_MS} ms: ${long}`);
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
