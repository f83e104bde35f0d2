// What the home view shows of values that change every second, held still
// while the page is hidden (minimised, unmapped or covered): nothing is
// drawn then, so nothing need be laid out for it. The stores themselves go
// on taking every answer; once the page is shown again the views take their
// latest value at once, before the next frame is drawn.

import { readable, type Readable } from 'svelte/store';

const isHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/** `source` as it stands while the page is visible; while hidden, its value when the page was hidden. */
export function whileVisible<T>(source: Readable<T>): Readable<T> {
  let initial!: T;
  source.subscribe((v) => (initial = v))();
  return readable<T>(initial, (set) => {
    let latest!: T;
    let hidden = isHidden();
    const stop = source.subscribe((v) => {
      latest = v;
      if (!hidden) set(v);
    });
    const onVisibility = () => {
      hidden = isHidden();
      if (!hidden) set(latest);
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  });
}
