// Frame times of the real program while a daemon answers with texts of a few
// million characters: a server's name, country, city and protocol, shown in
// the status (title bar, home view, document title, tray) and in the servers
// list. Long frames are found from the gaps between animation frames in the
// page; WebDriver calls that wait on a frozen page are timed too. Prints
// figures; never fails on a figure.
//
//   bench/hostile_texts.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { simControl } from '../tests/e2e/lib/simctl.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ } from './lib/frames.mjs';

const LONG_MS = 50;
const HUGE = 'Zürich–名'.repeat(500_000); // 4 million characters

function figures(name, gaps, wallMs) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  const long = gaps.filter((g) => g > LONG_MS).length;
  console.log(
    `${name.padEnd(34)} wall ${String(Math.round(wallMs)).padStart(6)} ms   frames ${String(gaps.length).padStart(5)}` +
      `   median ${pick(0.5).toFixed(1).padStart(6)} ms   max ${(sorted.at(-1) ?? 0).toFixed(1).padStart(8)} ms` +
      `   over ${LONG_MS} ms: ${long}`,
  );
}

async function measure(app, name, action) {
  await app.execute(MONITOR);
  await sleep(300);
  await app.execute(READ);
  const start = Date.now();
  await action();
  await sleep(500);
  const gaps = await app.execute(READ);
  figures(name, gaps, Date.now() - start);
}

const sim = await startSim();
const control = simControl(sim.url);
const list = (await (await fetch(`${sim.url}/api/servers`)).json()).servers;
const target = list[0].id;
try {
  const app = await launchApp({ name: 'bench-hostile' });
  await waitFor(() => app.execute('return !!document.querySelector(".home-view")'), { timeoutMs: 20000, what: 'home' });
  await sleep(4000);
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await sleep(800);
  await measure(app, 'home view, idle', () => sleep(1500));

  await measure(app, 'status with a 4M-character name', async () => {
    await control.state({ server: { id: target, name: HUGE, country: HUGE, city: HUGE, protocol: HUGE } });
    await control.state({ connected: true, server_id: target });
    await waitFor(() => app.execute('return document.title.length > 40'), { timeoutMs: 120000, what: 'the title' });
    await sleep(6000); // a poll or two more, and the refetch of the list
  });
  const lengths = await app.execute(`return {
    title: document.title.length,
    body: document.body.innerText.length,
  }`);
  console.log(`document title ${lengths.title} characters, page text ${lengths.body} characters`);

  await measure(app, 'open the servers panel', async () => {
    await app.execute('document.querySelector(\'.sidebar-btn[title="Servers"]\').click(); return true;');
    await waitFor(() => app.execute('return document.querySelectorAll(".sp-row").length > 0'), {
      timeoutMs: 120000,
      what: 'rows',
    });
    await sleep(1500);
  });
  const panelText = await app.execute('return document.querySelector(".servers-panel")?.innerText.length ?? 0');
  console.log(`servers panel text ${panelText} characters`);
  await measure(app, 'idle with the panel open', () => sleep(3000));
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
