// The manual rules with a list of 50,000 rules in the real program: frames
// while typing in the search and in the text editor, and how long the text
// editor takes to read the whole list and to save it back (the save includes
// reading the list again, as the editor does). Several rounds, each figure
// with its spread. Long frames are found from the gaps between animation
// frames in the page. Prints figures; never fails on a figure.
//
//   bench/routing_rules.sh [build-dir] [rounds]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { simControl } from '../tests/e2e/lib/simctl.mjs';
import { Screen } from '../tests/e2e/lib/ui.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';
import { MONITOR, READ } from './lib/frames.mjs';

const LONG_MS = 50;
const RULES = 50_000;
const ROUNDS = Number(process.env.QEL_BENCH_ROUNDS || 3);
const KEY_GAP_MS = 110;
const CONTROL = '127.0.0.1:9852';

// Clicks `selector` and notes, frame by frame, when the condition `done`
// first holds: the time from the click to that frame.
const TIMED_CLICK = `
  const [selector, done] = arguments;
  const check = () => {
    if (done === 'loaded') {
      const a = document.querySelector('.rules-text');
      return !!a && !a.disabled && a.value.length > 0;
    }
    const s = document.querySelector('.rules-text-editor .text-status');
    return (!!s && s.classList.contains('saved')) || !!document.querySelector('.rules-text-editor .text-error');
  };
  const t = window.__timedClick = { start: performance.now(), end: null };
  document.querySelector(selector).click();
  const poll = () => {
    if (check()) t.end = performance.now();
    else requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
  return true;
`;

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((a, b) => a + b, 0) / (values.length || 1);
  return `median ${sorted[Math.floor(sorted.length / 2)]?.toFixed(0) ?? '-'} ms, min ${sorted[0]?.toFixed(0) ?? '-'}, max ${
    sorted.at(-1)?.toFixed(0) ?? '-'
  }, mean ${mean.toFixed(0)} (n=${values.length})`;
}

function frames(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  return { n: gaps.length, median: pick(0.5), p95: pick(0.95), max: sorted.at(-1) ?? 0, long: gaps.filter((g) => g > LONG_MS).length };
}

const line = (name, f) =>
  `${name.padEnd(34)} frames ${String(f.n).padStart(5)}   median ${f.median.toFixed(1).padStart(5)} ms   p95 ${f.p95
    .toFixed(1)
    .padStart(6)} ms   max ${f.max.toFixed(1).padStart(6)} ms   over ${LONG_MS} ms: ${f.long}`;

async function measure(app, action) {
  await app.execute(MONITOR);
  await sleep(300);
  await app.execute(READ);
  await action();
  await sleep(400);
  return frames(await app.execute(READ));
}

async function timedClick(app, selector, done, timeoutMs = 60000) {
  await app.execute(TIMED_CLICK, selector, done);
  return waitFor(() => app.execute('const t = window.__timedClick; return t.end === null ? null : t.end - t.start;'), {
    timeoutMs,
    intervalMs: 20,
    what: `${selector} to finish`,
  });
}

/** Types `keys` one by one into the element, as a user does. */
async function typeSlowly(screen, id, keys) {
  for (const key of keys) {
    await screen.session.cmd('POST', `/element/${id}/value`, { text: key });
    await sleep(KEY_GAP_MS);
  }
}

const sim = await startSim({ args: ['--control', CONTROL] });
const ctl = simControl(`http://${CONTROL}`);
const results = { search: [], editor: [], load: [], save: [], loadFrames: [], saveFrames: [] };
try {
  await ctl.rules('clear');
  await ctl.rules('seed', { count: RULES });
  const summary = await ctl.rules();
  console.log(`simulator: ${summary.general} every-mode rules, at most ${summary.max_answer} rules per answer`);
  const app = await launchApp({ name: 'bench-rules' });
  const screen = new Screen(app);
  await waitFor(() => app.execute('return document.querySelectorAll(".sidebar-btn").length > 0'), { timeoutMs: 20000, what: 'the sidebar' });
  await sleep(4000);
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await sleep(600);
  await screen.click(await screen.waitCss('.sidebar-btn[title="Settings"]'));
  await screen.click(await screen.waitCss('.navigation-card[data-category="routing"]'));
  await waitFor(() => app.execute('return !!document.querySelector(".manual-rules .pager-range")'), { what: 'the rules' });
  await sleep(1000);
  const idle = await measure(app, () => sleep(1500));
  console.log(line('routing page, idle (baseline)', idle));
  // The same typing into a field that asks nothing of the daemon: what the
  // keys themselves cost here (WebDriver's key actions and the engine).
  const plain = await screen.waitCss('.manual-rules .rules-add-value');
  const control = await measure(app, async () => {
    await typeSlowly(screen, plain, [...'lumen-4']);
    await sleep(600);
    await typeSlowly(screen, plain, ['\uE003', '\uE003', '\uE003']);
    await sleep(600);
  });
  console.log(line('typing in the add field (control)', control));
  await screen.type(plain, '');

  for (let round = 1; round <= ROUNDS; round++) {
    // The search: one request per quiet moment, each over 50,000 rules.
    const search = await screen.waitCss('.manual-rules .rules-search');
    await screen.type(search, '');
    const s = await measure(app, async () => {
      await typeSlowly(screen, search, [...'lumen-4']);
      await sleep(600);
      await typeSlowly(screen, search, ['\uE003', '\uE003', '\uE003']);
      await sleep(600);
    });
    results.search.push(s);
    console.log(line(`round ${round}: typing in the search`, s));
    await screen.type(search, '');
    await sleep(700);

    // The text editor reads the whole list.
    let load = 0;
    const lf = await measure(app, async () => {
      load = await timedClick(
        app,
        '.manual-rules [data-view="text"]',
        'loaded',
      );
    });
    results.load.push(load);
    results.loadFrames.push(lf);
    const count = await app.execute('return document.querySelector(".rules-text-editor .text-count").textContent.trim()');
    console.log(`round ${round}: editor read the list (${count}) in ${load.toFixed(0)} ms; ${line('frames meanwhile', lf).trim()}`);

    // Typing in the editor.
    const area = await screen.waitCss('.rules-text');
    await screen.click(area);
    // A new line after the one clicked: the end of that line, a line break, a new domain.
    const e = await measure(app, () => typeSlowly(screen, area, ['\uE010', '\uE007', ...`round${round}-typed.example`]));
    results.editor.push(e);
    console.log(line(`round ${round}: typing in the editor`, e));

    // Saving the whole text, and reading it back.
    let save = 0;
    const sf = await measure(app, async () => {
      save = await timedClick(
        app,
        '.rules-text-editor .text-save',
        'saved',
        120000,
      );
    });
    results.save.push(save);
    results.saveFrames.push(sf);
    const bulk = (await ctl.rules()).last_bulk;
    const refused = await app.execute('return document.querySelector(".rules-text-editor .text-error")?.textContent ?? null');
    if (refused) throw new Error(`the save was refused: ${refused}`);
    console.log(
      `round ${round}: saved ${bulk.text.length.toLocaleString('en')} characters and read the list back in ${save.toFixed(0)} ms; ${line('frames meanwhile', sf).trim()}`,
    );
    await screen.click(await screen.waitCss('.manual-rules [data-view="rules"]'));
    await sleep(800);
  }

  const worst = (list) => Math.max(...list.map((f) => f.max));
  const long = (list) => list.reduce((a, f) => a + f.long, 0);
  console.log('');
  console.log(`search typing: longest frame ${worst(results.search).toFixed(1)} ms, frames over ${LONG_MS} ms: ${long(results.search)}; per-round max ${spread(results.search.map((f) => f.max))}`);
  console.log(`editor typing: longest frame ${worst(results.editor).toFixed(1)} ms, frames over ${LONG_MS} ms: ${long(results.editor)}; per-round max ${spread(results.editor.map((f) => f.max))}`);
  console.log(`editor read of ${RULES.toLocaleString('en')} rules: ${spread(results.load)}; longest frame ${worst(results.loadFrames).toFixed(1)} ms`);
  console.log(`editor save + read back: ${spread(results.save)}; longest frame ${worst(results.saveFrames).toFixed(1)} ms`);
  console.log(`idle baseline: longest frame ${idle.max.toFixed(1)} ms, over ${LONG_MS} ms: ${idle.long}`);
  console.log(`typing into a field that asks nothing (control): longest frame ${control.max.toFixed(1)} ms, over ${LONG_MS} ms: ${control.long}`);
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
