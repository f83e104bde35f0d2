// Frame times of the servers panel with 1,000 servers, in the real program:
// opening the panel (the first time, and again), typing a search, switching
// sort orders, streaming 1,000 ping results (sorted by ping, so the list
// reorders as they come) and scrolling. Long frames are found from the gaps
// between animation frames in the page. Prints figures; never fails on a
// figure.
//
//   bench/servers_panel.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ } from './lib/frames.mjs';
import { click, sidebarPanel } from './lib/panels.mjs';

const SERVERS = 1000;
const LONG_MS = 50;

function figures(name, gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  const long = gaps.filter((g) => g > LONG_MS).length;
  console.log(
    `${name.padEnd(28)} frames ${String(gaps.length).padStart(5)}   median ${pick(0.5).toFixed(1).padStart(6)} ms` +
      `   p95 ${pick(0.95).toFixed(1).padStart(6)} ms   max ${(sorted.at(-1) ?? 0).toFixed(1).padStart(6)} ms` +
      `   over ${LONG_MS} ms: ${long}`,
  );
  return { name, frames: gaps.length, max: sorted.at(-1) ?? 0, long };
}

async function measure(app, name, action) {
  await app.execute(MONITOR);
  await sleep(300);
  await app.execute(READ);
  await action();
  await sleep(400);
  return figures(name, await app.execute(READ));
}


async function chooseSort(app, label) {
  await app.execute(
    `const t = document.querySelectorAll('.sp-filters .sel-toggle')[0]; t.click(); return true;`,
  );
  await sleep(50);
  await app.execute(
    `const b = [...document.querySelectorAll('.sp-filters .sel-item')].find((x) => x.textContent.trim() === arguments[0]);
     b.click(); return true;`,
    label,
  );
}

const sim = await startSim({ args: ['--servers', String(SERVERS)] });
// A server used before, so that the panel does not open by itself at start:
// the first opening measured is then the first of the page's life.
const firstId = (await (await fetch(`${sim.url}/api/servers`)).json()).servers[0].id;
await fetch(`${sim.url}/__sim/state`, { method: 'POST', body: JSON.stringify({ last_server_id: firstId }) });
const results = [];
try {
  const app = await launchApp({ name: 'bench-servers' });
  await waitFor(() => app.execute('return !!document.querySelector(".home-view")'), { timeoutMs: 20000, what: 'home' });
  await waitFor(
    () => app.execute('return document.querySelectorAll(".sidebar-btn").length > 0'),
    { timeoutMs: 20000, what: 'the sidebar' },
  );
  await sleep(3000);
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await waitFor(() => app.execute('return !document.querySelector(".servers-panel")'), { what: 'the panel to close' });
  await sleep(800);

  results.push(await measure(app, 'home view, idle', () => sleep(1500)));

  const { open: openPanel, close: closePanel } = sidebarPanel(app, {
    title: 'Servers',
    shown: 'document.querySelectorAll(".sp-row").length > 0',
    what: 'rows',
    view: '.servers-panel',
  });
  // The first opening also pays for what the page does once: the first run
  // of the panel's code, and the fonts of its text sizes and weights.
  results.push(await measure(app, 'open panel, first time', openPanel));
  for (let i = 1; i <= 3; i++) {
    await closePanel();
    results.push(await measure(app, `open panel again (${i})`, openPanel));
  }
  const total = await app.execute(
    `return document.querySelector('.sp-list').style.height || document.querySelectorAll('.sp-row').length`,
  );
  console.log(`list: ${SERVERS} servers, rows drawn ${await app.execute('return document.querySelectorAll(".sp-row").length')}, list height ${total}`);

  results.push(
    await measure(app, 'type a search', async () => {
      const input = await app.session.cmd('POST', '/element', { using: 'css selector', value: '.sp-search input' });
      const id = Object.values(input)[0];
      for (const ch of 'new york') {
        await app.session.cmd('POST', `/element/${id}/value`, { text: ch });
        await sleep(60);
      }
      for (let i = 0; i < 8; i++) {
        await app.session.cmd('POST', `/element/${id}/value`, { text: '\uE003' });
        await sleep(60);
      }
    }),
  );

  results.push(
    await measure(app, 'switch sort orders', async () => {
      for (const label of ['Name', 'Type', 'Ping', 'Default', 'Name']) {
        await chooseSort(app, label);
        await sleep(250);
      }
    }),
  );

  await chooseSort(app, 'Ping');
  await sleep(300);
  results.push(
    await measure(app, 'ping 1000 (sorted by ping)', async () => {
      await click(app, '.sp-filters .btn-sm');
      await waitFor(() => app.execute('return !document.querySelector(".sp-filters .btn-sm").disabled'), {
        timeoutMs: 30000,
        what: 'the ping stream to end',
      });
    }),
  );
  const measured = await app.execute('return document.querySelectorAll(".sp-row .sp-ping").length');
  console.log(`rows with a latency after the stream: ${measured}`);

  results.push(
    await measure(app, 'scroll the list', async () => {
      for (let i = 0; i < 40; i++) {
        await app.execute('document.querySelector(".panel-body").scrollBy(0, 900); return true;');
        await sleep(30);
      }
    }),
  );

  // The page's own work per change (script, style and layout, no painting).
  const work = await app.execute(`
    return (async () => {
      const times = { search: [], sort: [] };
      const input = document.querySelector('.sp-search input');
      const settle = async (fn) => {
        const a = performance.now();
        fn();
        await Promise.resolve();
        await Promise.resolve();
        document.body.offsetHeight;
        return performance.now() - a;
      };
      for (const q of ['n', 'ne', 'new', 'new ', 'new y', 'new', '', 'lon', '']) {
        times.search.push(await settle(() => { input.value = q; input.dispatchEvent(new Event('input', { bubbles: true })); }));
      }
      const toggle = document.querySelectorAll('.sp-filters .sel-toggle')[0];
      for (const label of ['Name', 'Type', 'Ping', 'Default', 'Name', 'Ping']) {
        toggle.click();
        await new Promise((r) => setTimeout(r, 30));
        const item = [...document.querySelectorAll('.sp-filters .sel-item')].find((x) => x.textContent.trim() === label);
        times.sort.push(await settle(() => item.click()));
      }
      return times;
    })();
  `);
  for (const [name, list] of Object.entries(work)) {
    const sorted = [...list].sort((a, b) => a - b);
    console.log(
      `page work per ${name.padEnd(7)} median ${sorted[sorted.length >> 1].toFixed(1)} ms   max ${sorted.at(-1).toFixed(1)} ms (script, style, layout; no paint)`,
    );
  }

  const worst = results.reduce((a, r) => Math.max(a, r.max), 0);
  const long = results.reduce((a, r) => a + r.long, 0);
  console.log(`overall: longest frame ${worst.toFixed(1)} ms, frames over ${LONG_MS} ms: ${long}`);
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
