// What a large command message costs the window, in the real program: the
// page posts one message of N MiB (a badge count that is a long text, so the
// host refuses it as an argument error once read), and meanwhile the test
// times WebDriver calls that the host's main thread answers (the window's
// rectangle) and the page's animation frames. Prints figures; never fails.
//
//   bench/bridge_messages.sh [build-dir]
import { launchApp, closeAll } from '../tests/e2e/lib/app.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/paths.mjs';

const SIZES_MIB = [1, 4, 8, 16, 24, 32, 64];

try {
  const app = await launchApp({ name: 'bench-bridge-messages' });
  await sleep(3000);
  for (const mib of SIZES_MIB) {
    await app.execute(`
      const port = window.webkit.messageHandlers.qel;
      const m = (window.__big = { gaps: [], last: 0, done: null, on: true });
      const loop = (t) => { if (!m.on) return; if (m.last) m.gaps.push(t - m.last); m.last = t; requestAnimationFrame(loop); };
      requestAnimationFrame(loop);
      const text = 'set_unread_badge\\n{"count":"' + 'x'.repeat(${mib} * 1024 * 1024 - 64) + '"}';
      setTimeout(() => {
        const t0 = performance.now();
        port.postMessage(text).then((a) => { m.done = [performance.now() - t0, a.slice(0, 60)]; });
      }, 50);
      return true;
    `);
    let hostMax = 0;
    const end = Date.now() + 20000;
    while (Date.now() < end) {
      const t0 = Date.now();
      await app.session.windowRect();
      hostMax = Math.max(hostMax, Date.now() - t0);
      if (await app.execute('return window.__big.done !== null')) break;
      await sleep(20);
    }
    await sleep(300);
    const [answerMs, answer, frameMax] = await waitFor(
      () => app.execute('const m = window.__big; m.on = false; return m.done && [m.done[0], m.done[1], Math.max(0, ...m.gaps)];'),
      { timeoutMs: 60000, what: 'the answer' },
    );
    console.log(
      `${String(mib).padStart(3)} MiB   answered after ${answerMs.toFixed(0).padStart(6)} ms   longest host call ${String(hostMax).padStart(6)} ms` +
        `   longest page frame ${frameMax.toFixed(0).padStart(6)} ms   (${answer.slice(0, 40)})`,
    );
    await sleep(1000);
  }
} catch (error) {
  console.log(`bench stopped: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await closeAll();
}
