// Frame gaps in the page: a requestAnimationFrame loop notes the time
// between frames, so a long task shows as a long gap. Scripts to run in the
// page over WebDriver (app.execute).

/** Starts (or restarts) the loop; the gaps seen so far are dropped. */
export const MONITOR = `
  const m = window.__frameBench || (window.__frameBench = { gaps: [], last: 0, on: false });
  m.gaps = []; m.last = 0;
  if (!m.on) {
    m.on = true;
    const loop = (t) => {
      if (!m.on) return;
      if (m.last) m.gaps.push(t - m.last);
      m.last = t;
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  }
  return true;
`;

/** The gaps noted since the last read (ms), and a fresh start. */
export const READ = 'const g = window.__frameBench.gaps; window.__frameBench.gaps = []; return g;';

/** The value at quantile `q` of an ascending list (0 for an empty one). */
export const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
