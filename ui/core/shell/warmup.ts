// Work done ahead, while the page is idle after start-up, so that the first
// opening of the servers panel does not pay for it.
//
// Text: the web engine resolves the families of a font stack anew for every
// text size and weight it meets for the first time, a few milliseconds per
// family on a machine that lacks most of them (the body stack names six). A
// panel that brings a dozen new sizes and weights then stalls for well over a
// hundred milliseconds the first time it opens. Laying out a hidden letter in
// each of those styles ahead leaves that work done.
//
// Code, style and layout: the panel's first opening also runs its code for
// the first time and matches and lays out its elements for the first time,
// which costs its first two frames 20 to 35 ms each. Laying the panel out
// once, hidden, leaves that done as well (see showOnceWhileIdle).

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
 * Runs the steps one per idle task, starting after `delayMs`. A step that
 * throws ends the run. Gives back what stops the remaining steps.
 */
function warmInIdle(steps: readonly (() => void)[], delayMs: number, schedule: IdleScheduler): () => void {
  let index = 0;
  let cancel: (() => void) | null = null;
  let stopped = false;

  const step = () => {
    cancel = null;
    if (stopped || index >= steps.length) return;
    try {
      steps[index++]!();
    } catch {
      return; // no document to work in
    }
    if (index < steps.length) cancel = schedule(step);
  };

  const start = setTimeout(() => {
    if (!stopped && steps.length > 0) cancel = schedule(step);
  }, delayMs);
  return () => {
    stopped = true;
    clearTimeout(start);
    cancel?.();
    cancel = null;
  };
}

/**
 * Lays out one hidden piece of text in each style, one style per idle task,
 * starting after `delayMs`. Gives back what stops the remaining steps.
 */
export function warmTextStyles(styles: readonly TextStyle[], delayMs = 0, schedule: IdleScheduler = idleScheduler()): () => void {
  const layOut = ([size, weight, more]: TextStyle) => () => {
    const probe = document.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = `position:absolute;left:-9999px;top:0;visibility:hidden;pointer-events:none;white-space:nowrap;font-size:${size};font-weight:${weight}${more ? `;${more}` : ''}`;
    probe.textContent = 'Ag';
    document.body.append(probe);
    void probe.offsetWidth;
    probe.remove();
  };
  return warmInIdle(styles.map(layOut), delayMs, schedule);
}

/**
 * Calls `show(true)` once, in an idle task after `delayMs` when `wanted()`
 * still holds then, and `show(false)` `forMs` later. Gives back what stops
 * it, which also calls `show(false)` when shown.
 */
export function showOnceWhileIdle(
  show: (on: boolean) => void,
  wanted: () => boolean,
  delayMs: number,
  forMs: number,
  schedule: IdleScheduler = idleScheduler(),
): () => void {
  let shown = false;
  let hide: ReturnType<typeof setTimeout> | null = null;
  const off = () => {
    if (hide !== null) clearTimeout(hide);
    hide = null;
    if (shown) {
      shown = false;
      show(false);
    }
  };
  const stopIdle = warmInIdle(
    [
      () => {
        if (!wanted()) return;
        shown = true;
        show(true);
        hide = setTimeout(off, forMs);
      },
    ],
    delayMs,
    schedule,
  );
  return () => {
    stopIdle();
    off();
  };
}
