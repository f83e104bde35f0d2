// Memory the page keeps per opening of the servers panel, in the real
// program with 1,000 servers, connected: the web process's PSS after the
// page's collector ran (its lowest over 30 s) before and after CYCLES
// open/close cycles, beside the same program's drift between two
// collections without an opening; and how many of the panels and rows made
// the collector took back.
// Prints figures; never fails on a figure.
//
//   bench/servers_memory.sh [build-dir] [cycles]
import fs from 'node:fs';
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { sidebarPanel } from './lib/panels.mjs';
import { descendants } from './lib/procfs.mjs';

const SERVERS = 1000;
const CYCLES = Number(process.argv[2] ?? 200);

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

// Makes the page's collector run: the page allocates large buffers that live
// for a moment and then drops them, until the script engine has run its full
// collections (a finalization registry that watches a few dropped elements
// tells when it has). Buffers, not small objects: churning small objects grew
// the script heap itself (16 MiB between two collections without an opening)
// and left a tenth of the panels uncollected, so the figure measured the
// probe as much as the panel. Large buffers go back to the system once freed.
const COLLECT = `return (async () => {
  const f = window.__benchFin;
  const probes = f.gone + 10;
  for (let i = 0; i < 10; i++) f.note(document.createElement('div'), 'probe');
  for (let round = 0; round < 40 && f.gone < probes; round++) {
    let keep = [];
    for (let i = 0; i < 4; i++) keep.push(new ArrayBuffer(16 << 20));
    await new Promise((r) => setTimeout(r, 100));
    keep = null;
    await new Promise((r) => setTimeout(r, 100));
  }
  return JSON.stringify(f.kinds);
})()`;

// Counts the panels and server rows that were made and that the collector
// has taken back.
const WATCH = `
  const f = (window.__benchFin = { gone: 0, kinds: {} });
  const reg = new FinalizationRegistry((k) => { f.gone++; f.kinds[k].gone++; });
  f.note = (el, k) => { (f.kinds[k] ??= { made: 0, gone: 0 }).made++; reg.register(el, k); };
  const seen = new WeakSet();
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) {
      if (!(n instanceof Element)) continue;
      for (const e of [n, ...n.querySelectorAll('.slide-panel, .sp-row')]) {
        if (seen.has(e) || !e.matches('.slide-panel, .sp-row')) continue;
        seen.add(e);
        f.note(e, e.matches('.sp-row') ? 'row' : 'panel');
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
  return true;`;

/** The web process's lowest PSS over `ms` after the page's collector ran, read every second. */
async function collected(app, ms = 30000) {
  const kinds = await app.execute(COLLECT);
  let low = null;
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const v = webProcessPss(app.pid);
    if (v !== null && (low === null || v < low)) low = v;
    await sleep(1000);
  }
  return { pss: low, kinds };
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
  const { open, close } = sidebarPanel(app, {
    title: 'Servers',
    shown: 'document.querySelectorAll(".sp-row").length > 0',
    what: 'rows',
    view: '.servers-panel',
    settle: { open: 250, close: 100 },
  });
  await app.execute(WATCH);
  for (let i = 0; i < 5; i++) {
    await open();
    await close();
  }
  const elements = () => app.execute('return document.getElementsByTagName("*").length');
  const idle0 = (await collected(app)).pss;
  const idle1 = (await collected(app)).pss;
  const e0 = await elements();
  const t0 = Date.now();
  for (let i = 0; i < CYCLES; i++) {
    await open();
    await close();
  }
  const minutes = (Date.now() - t0) / 60000;
  const { pss: after, kinds } = await collected(app);
  const e1 = await elements();
  const f = (v) => (v === null ? 'n/a' : `${v.toFixed(1)} MiB`);
  console.log(`floor: web process ${f(idle0)} -> ${f(idle1)} collected twice without an opening (drift ${f(idle1 - idle0)})`);
  console.log(
    `servers panel ${CYCLES} open/close cycles with ${SERVERS} servers (${minutes.toFixed(1)} min): ` +
      `web process ${f(idle1)} -> ${f(after)} after collection, kept ${f(after - idle1)} ` +
      `(${((after - idle1) * 1024 / CYCLES).toFixed(1)} KiB per opening; target <= 5 MiB); elements ${e0} -> ${e1}; ` +
      `collected (made/gone): ${kinds}`,
  );
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
