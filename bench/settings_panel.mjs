// Frame times of the settings in the real program: opening the panel the
// first time (which fetches the settings' own code) and again, and opening
// each category's page and going back. Long frames are found from the gaps
// between animation frames in the page. Prints figures; never fails on a
// figure.
//
//   bench/settings_panel.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ } from './lib/frames.mjs';
import { click, sidebarPanel } from './lib/panels.mjs';

const LONG_MS = 50;
const CATEGORIES = ['account', 'appearance', 'network', 'routing', 'ad-blocking', 'remote', 'about'];

function figures(name, gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  const long = gaps.filter((g) => g > LONG_MS).length;
  console.log(
    `${name.padEnd(30)} frames ${String(gaps.length).padStart(5)}   median ${pick(0.5).toFixed(1).padStart(6)} ms` +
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


const sim = await startSim();
// A server used before, so that no panel opens by itself at start.
const firstId = (await (await fetch(`${sim.url}/api/servers`)).json()).servers[0].id;
await fetch(`${sim.url}/__sim/state`, { method: 'POST', body: JSON.stringify({ last_server_id: firstId, connected: true, server_id: firstId }) });
const results = [];
try {
  const app = await launchApp({ name: 'bench-settings' });
  await waitFor(() => app.execute('return document.querySelectorAll(".sidebar-btn").length > 0'), { timeoutMs: 20000, what: 'the sidebar' });
  await sleep(5000);
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await sleep(800);

  const { open: openPanel, close: closePanel } = sidebarPanel(app, {
    title: 'Settings',
    shown: '!!document.querySelector(".settings-view .navigation-list")',
    what: 'the categories',
    view: '.settings-view',
  });
  // The machine's own noise: the home view doing nothing.
  const idle = await measure(app, 'home view, idle (baseline)', () => sleep(1500));
  results.push(await measure(app, 'open settings, first time', openPanel));
  for (let i = 1; i <= 2; i++) {
    await closePanel();
    results.push(await measure(app, `open settings again (${i})`, openPanel));
  }
  for (const id of CATEGORIES) {
    results.push(
      await measure(app, `open page ${id}`, async () => {
        await click(app, `.navigation-card[data-category="${id}"]`);
        await waitFor(() => app.execute(`return !!document.querySelector('.settings-page[data-category="${id}"]')`), { what: id });
        await sleep(500);
        await click(app, '.settings-page-header .back-button');
        await waitFor(() => app.execute('return !!document.querySelector(".navigation-list")'), { what: 'the overview' });
      }),
    );
  }
  const worst = results.reduce((a, r) => Math.max(a, r.max), 0);
  const long = results.reduce((a, r) => a + r.long, 0);
  console.log(`overall: longest frame ${worst.toFixed(1)} ms, frames over ${LONG_MS} ms: ${long} (idle baseline: ${idle.max.toFixed(1)} ms, ${idle.long})`);
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
