// The web engine resolves the families of a font stack anew for every text
// size and weight it meets for the first time, a few milliseconds per family
// on a machine that lacks most of them (the body stack names six). A panel
// that brings a dozen new sizes and weights then stalls for well over a
// hundred milliseconds the first time it opens. Laying out a hidden letter
// in each of those styles ahead, one style per task while the page is idle,
// leaves that work done before the user asks for the panel.

/**
 * A text size (any CSS length) and weight of the body font stack, and any
 * further declarations that tell the engine's fonts apart (numeric variants).
 */
export type TextStyle = readonly [size: string, weight: number, more?: string];

type IdleScheduler = (run: () => void) => () => void;

function idleScheduler(): IdleScheduler {
  const g = globalThis as {
    requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (typeof g.requestIdleCallback === 'function' && typeof g.cancelIdleCallback === 'function') {
    const request = g.requestIdleCallback;
    const cancel = g.cancelIdleCallback;
    return (run) => {
      const id = request(run, { timeout: 2000 });
      return () => cancel(id);
    };
  }
  return (run) => {
    const id = setTimeout(run, 50);
    return () => clearTimeout(id);
  };
}

/**
 * Lays out one hidden piece of text in each style, one style per idle task,
 * starting after `delayMs`. Gives back what stops the remaining steps.
 */
export function warmTextStyles(styles: readonly TextStyle[], delayMs = 0, schedule: IdleScheduler = idleScheduler()): () => void {
  let index = 0;
  let cancel: (() => void) | null = null;
  let stopped = false;

  const step = () => {
    cancel = null;
    if (stopped || index >= styles.length) return;
    const [size, weight, more] = styles[index++]!;
    try {
      const probe = document.createElement('span');
      probe.setAttribute('aria-hidden', 'true');
      probe.style.cssText = `position:absolute;left:-9999px;top:0;visibility:hidden;pointer-events:none;white-space:nowrap;font-size:${size};font-weight:${weight}${more ? `;${more}` : ''}`;
      probe.textContent = 'Ag';
      document.body.append(probe);
      void probe.offsetWidth;
      probe.remove();
    } catch {
      return; // no document to lay out in
    }
    if (index < styles.length) cancel = schedule(step);
  };

  const start = setTimeout(() => {
    if (!stopped) cancel = schedule(step);
  }, delayMs);
  return () => {
    stopped = true;
    clearTimeout(start);
    cancel?.();
    cancel = null;
  };
}
