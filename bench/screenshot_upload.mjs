// A 24 MiB screenshot sent to support in the real program: pasted into the
// message field, confirmed, and posted to the daemon. Long frames come from
// the gaps between animation frames in the page: from the paste to the
// confirmation with its preview, and from the click on Send to the daemon
// having the whole upload. Prints figures; never fails on one.
//
//   bench/screenshot_upload.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { simControl } from '../tests/e2e/lib/simctl.mjs';
import { ENGLISH, Screen, text } from '../tests/e2e/lib/ui.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';

const IMAGE_BYTES = 24 * 1024 * 1024;
const LONG_MS = 50;

const MONITOR = `
  const m = (window.__frameBench = { gaps: [], last: 0, on: true });
  const loop = (t) => { if (!m.on) return; if (m.last) m.gaps.push(t - m.last); m.last = t; requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  return true;
`;

function figures(name, gaps, wallMs) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const sum = gaps.filter((g) => g > LONG_MS).reduce((a, g) => a + g, 0);
  console.log(
    `${name.padEnd(30)} wall ${String(wallMs).padStart(6)} ms   frames ${String(gaps.length).padStart(4)}` +
      `   max ${(sorted.at(-1) ?? 0).toFixed(0).padStart(6)} ms   over ${LONG_MS} ms: ${gaps.filter((g) => g > LONG_MS).length}` +
      ` (${sum.toFixed(0)} ms in all)`,
  );
}

const sim = await startSim();
const ctl = simControl(sim.url);
await ctl.state({ support: { images_available_at: null } });
try {
  const app = await launchApp({ name: 'bench-screenshot', env: ENGLISH });
  const screen = new Screen(app);
  await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.support')}"]`, 30000));
  await screen.waitCss('.support-view .support-composer textarea', 30000);
  await sleep(2000);
  // The picture is made first, so that only the page's own work is timed.
  await app.execute(
    `const bytes = new Uint8Array(arguments[0]);
     for (let i = 0; i < bytes.length; i += 4096) bytes[i] = (i * 7) & 255;
     bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
     window.__shot = new File([bytes], 'screen.png', { type: 'image/png' });
     return true;`,
    IMAGE_BYTES,
  );
  await sleep(1000);
  await app.execute(MONITOR);
  await sleep(300);
  const pasted = Date.now();
  await app.execute(
    `const dt = new DataTransfer();
     dt.items.add(window.__shot);
     document.querySelector('.support-composer textarea')
       .dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
     return true;`,
  );
  await screen.waitText(text('support.confirmImageTitle'), 30000);
  const asked = Date.now() - pasted;
  await sleep(1500);
  figures('paste to confirmation shown', await app.execute('window.__frameBench.on = false; return window.__frameBench.gaps'), asked);
  const send = await screen.waitCss('.support-confirm-send');
  await app.execute(MONITOR);
  await sleep(300);
  const started = Date.now();
  await screen.click(send);
  await waitFor(
    async () => (await ctl.requests()).some((r) => r.method === 'POST' && r.path === '/api/support/images'),
    { timeoutMs: 120000, intervalMs: 100, what: 'the upload' },
  );
  const wall = Date.now() - started;
  await sleep(500);
  figures('24 MiB screenshot, Send to posted', await app.execute('window.__frameBench.on = false; return window.__frameBench.gaps'), wall);
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
  await sim.stop();
}
