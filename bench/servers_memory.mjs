// Memory the page keeps per opening of the servers panel, in the real
// program with 1,000 servers, connected: the web process's level after
// collections (its lowest PSS over a minute) before and after CYCLES
// open/close cycles, beside the same program's drift over a minute without
// any opening.
// Prints figures; never fails on a figure.
//
//   bench/servers_memory.sh [build-dir] [cycles]
import fs from 'node:fs';
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';

const SERVERS = 1000;
const CYCLES = Number(process.argv[2] ?? 200);

function descendants(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // gone
    }
  }
  const out = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    out.push(p);
    todo.push(...(children.get(p) ?? []));
  }
  return out;
}

function webProcessPss(pid) {
  for (const p of descendants(pid)) {
    try {
      if (!fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      const line = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
      return Number(line.split(/\s+/)[1]) / 1024;
    } catch {
      // gone
    }
  }
  return null;
}

/**
 * The web process's level after collections: its lowest PSS over `ms`, read
 * every second. The app is connected, so the traffic poll and the map keep
 * the script engine allocating, and collecting, all along.
 */
async function collected(app, ms = 60000) {
  let low = null;
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const v = webProcessPss(app.pid);
    if (v !== null && (low === null || v < low)) low = v;
    await sleep(1000);
  }
  return low;
}

const sim = await startSim({ args: ['--servers', String(SERVERS)] });
const firstId = (await (await fetch(`${sim.url}/api/servers`)).json()).servers[0].id;
await fetch(`${sim.url}/__sim/state`, { method: 'POST', body: JSON.stringify({ last_server_id: firstId, connected: true }) });
try {
  const app = await launchApp({ name: 'bench-servers-memory' });
  await waitFor(() => app.execute('return !!document.querySelector(".home-view")'), { timeoutMs: 20000, what: 'home' });
  await waitFor(() => app.execute('return document.querySelectorAll(".sidebar-btn").length > 0'), {
    timeoutMs: 20000,
    what: 'the sidebar',
  });
  await sleep(6000); // start-up work, the idle prerender of the panel
  const open = async () => {
    await app.execute('document.querySelector(\'.sidebar-btn[title="Servers"]\').click(); return true;');
    await waitFor(() => app.execute('return document.querySelectorAll(".sp-row").length > 0'), { what: 'rows' });
    await sleep(250);
  };
  const close = async () => {
    await app.execute('document.querySelector(".panel-close")?.click(); return true;');
    await waitFor(() => app.execute('return !document.querySelector(".servers-panel")'), { what: 'the panel to close' });
    await sleep(100);
  };
  for (let i = 0; i < 5; i++) {
    await open();
    await close();
  }
  const elements = () => app.execute('return document.getElementsByTagName("*").length');
  const idle0 = await collected(app);
  const idle1 = await collected(app);
  const e0 = await elements();
  const t0 = Date.now();
  for (let i = 0; i < CYCLES; i++) {
    await open();
    await close();
  }
  const minutes = (Date.now() - t0) / 60000;
  const after = await collected(app);
  const e1 = await elements();
  const later = await collected(app);
  const f = (v) => (v === null ? 'n/a' : `${v.toFixed(1)} MiB`);
  console.log(`floor: web process ${f(idle0)} -> ${f(idle1)} over the next minute, no opening (drift ${f(idle1 - idle0)})`);
  console.log(
    `servers panel ${CYCLES} open/close cycles with ${SERVERS} servers (${minutes.toFixed(1)} min): ` +
      `web process ${f(idle1)} -> ${f(after)} after collection, kept ${f(after - idle1)} ` +
      `(${((after - idle1) * 1024 / CYCLES).toFixed(1)} KiB per opening; target <= 5 MiB); ` +
      `the minute after ${f(later)} (kept ${f(later - idle1)}); elements ${e0} -> ${e1}`,
  );
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
