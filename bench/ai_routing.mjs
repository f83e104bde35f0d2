// Frame times of the AI routing pane in the real program while its lists
// are reloaded: the daemon answers 200 sites of recent activity (with
// repeats, so the pane keeps the first of each and shows 50) and 100 learned
// routes, and new traffic keeps coming, so every answer differs from the
// last. Measured: the pane's Refresh button, a new state revision (which
// also refetches every other feature), and typing into the activity filter.
// Each measurement runs in several rounds; the figures show the spread.
// Long frames are found from the gaps between animation frames in the page.
// Prints figures; never fails on a figure.
//
//   bench/ai_routing.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ, quantile } from './lib/frames.mjs';

const LONG_MS = 50;
const ROUNDS = 5;
const REFRESHES = 10;
// For comparisons: other list sizes and traffic rates (the target is judged on the defaults).
const SITES = Number(process.env.BENCH_SITES ?? 200);
const LEARNED = Number(process.env.BENCH_LEARNED ?? 100);
const FLOW_MS = Number(process.env.BENCH_FLOW_MS ?? 50);

function line(name, gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const long = gaps.filter((g) => g > LONG_MS).length;
  console.log(
    `${name.padEnd(34)} frames ${String(gaps.length).padStart(5)}   median ${quantile(sorted, 0.5).toFixed(1).padStart(6)} ms` +
      `   p95 ${quantile(sorted, 0.95).toFixed(1).padStart(6)} ms   max ${(sorted.at(-1) ?? 0).toFixed(1).padStart(6)} ms` +
      `   over ${LONG_MS} ms: ${long}`,
  );
  return { max: sorted.at(-1) ?? 0, p95: quantile(sorted, 0.95), long };
}

function spread(name, rounds) {
  const maxes = rounds.map((r) => r.max).sort((a, b) => a - b);
  const p95s = rounds.map((r) => r.p95).sort((a, b) => a - b);
  console.log(
    `${name}: longest frame per round min ${maxes[0].toFixed(1)} / median ${quantile(maxes, 0.5).toFixed(1)} / max ${maxes.at(-1).toFixed(1)} ms;` +
      ` p95 per round ${p95s[0].toFixed(1)}–${p95s.at(-1).toFixed(1)} ms; frames over ${LONG_MS} ms: ${rounds.reduce((a, r) => a + r.long, 0)}`,
  );
  return rounds;
}

async function measure(app, name, action) {
  await app.execute(MONITOR);
  await sleep(300);
  await app.execute(READ);
  await action();
  await sleep(400);
  return line(name, await app.execute(READ));
}

const control = async (op, body) => {
  const r = await fetch(`${sim.url}/__sim/${op}`, { method: 'POST', body: JSON.stringify(body ?? {}) });
  if (!r.ok) throw new Error(`${op}: ${r.status} ${await r.text()}`);
};

const sim = await startSim();
const firstId = (await (await fetch(`${sim.url}/api/servers`)).json()).servers[0].id;
await control('state', {
  last_server_id: firstId,
  connected: true,
  server_id: firstId,
  routing_mode: 'ai_routing',
  ai: { activity_hosts: SITES, learned_count: LEARNED },
  // A visit every 50 ms: each reload finds new activity and new metrics.
  timing: { flowMs: FLOW_MS },
});
const activityCount = (await (await fetch(`${sim.url}/api/ai-routing/activity`)).json()).entries.length;
console.log(`activity answer: ${activityCount} entries for ${SITES} sites; learned routes: ${LEARNED}; a visit every ${FLOW_MS} ms`);
try {
  const app = await launchApp({ name: 'bench-ai-routing' });
  await waitFor(() => app.execute('return document.querySelectorAll(".sidebar-btn").length > 0'), { timeoutMs: 20000, what: 'the sidebar' });
  await sleep(4000);
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await sleep(800);
  await app.execute('document.querySelector(".sidebar-btn[title=\\"Settings\\"]").click(); return true;');
  await waitFor(() => app.execute('return !!document.querySelector(".navigation-card[data-category=\\"routing\\"]")'), { what: 'the categories' });
  await app.execute('document.querySelector(".navigation-card[data-category=\\"routing\\"]").click(); return true;');
  await waitFor(
    () => app.execute('return document.querySelectorAll(".activity-row").length === Math.min(50, arguments[0]) && document.querySelectorAll(".learned-row").length === Math.min(100, arguments[1])', SITES, LEARNED),
    { timeoutMs: 20000, what: 'the AI routing lists' },
  );
  await app.execute('document.querySelector(".ai-activity").scrollIntoView({ block: "start" }); return true;');
  await sleep(1000);

  const idle = await measure(app, 'routing page, idle', () => sleep(1500));

  // Idle rounds between the measured ones: on a shared machine the baseline moves.
  const idleRounds = [];
  const refreshRounds = [];
  for (let round = 1; round <= ROUNDS; round++) {
    idleRounds.push(await measure(app, `idle 2.5 s, round ${round}`, () => sleep(REFRESHES * 250)));
    refreshRounds.push(
      await measure(app, `Refresh ×${REFRESHES}, round ${round}`, async () => {
        for (let i = 0; i < REFRESHES; i++) {
          await app.execute('document.querySelector(".ai-refresh").click(); return true;');
          await sleep(250);
        }
      }),
    );
  }
  const revisionRounds = [];
  for (let round = 1; round <= ROUNDS; round++) {
    revisionRounds.push(
      await measure(app, `state revision ×3, round ${round}`, async () => {
        for (let i = 0; i < 3; i++) {
          await control('bump-revision', { by: 1 });
          // The status poll (every 5 s) brings the new revision.
          await sleep(5200);
        }
      }),
    );
  }
  const filterRounds = [];
  for (let round = 1; round <= ROUNDS; round++) {
    filterRounds.push(
      await measure(app, `typing a filter, round ${round}`, async () => {
        const field = await app.session.cmd('POST', '/element', { using: 'css selector', value: '.ai-activity-filter' });
        const id = Object.values(field)[0];
        for (const ch of 'site1') {
          await app.session.cmd('POST', `/element/${id}/value`, { text: ch });
          await sleep(60);
        }
        await app.session.cmd('POST', `/element/${id}/value`, { text: '\uE009a\uE009\uE003' });
      }),
    );
  }
  console.log('');
  spread('idle (baseline)', idleRounds);
  const all = [
    ...spread('Refresh button', refreshRounds),
    ...spread('state revision (every feature refetches)', revisionRounds),
    ...spread('typing a filter', filterRounds),
  ];
  const worst = all.reduce((a, r) => Math.max(a, r.max), 0);
  console.log(
    `overall: longest frame ${worst.toFixed(1)} ms, frames over ${LONG_MS} ms: ${all.reduce((a, r) => a + r.long, 0)}` +
      ` (idle baseline: ${idle.max.toFixed(1)} ms, ${idle.long})`,
  );
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
