// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import WindowedList from './WindowedList.svelte';

let mounted: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

const frames = async (n: number) => {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(() => r(undefined)));
  flushSync();
};

/** A list of 100 rows inside a 100 px high scroller; rows are 20 px with a 4 px gap. */
function setup() {
  document.body.innerHTML = '<div id="scroller" style="overflow-y: auto"><div id="host"></div></div>';
  const scroller = document.getElementById('scroller')!;
  let top = 0;
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => 100 });
  Object.defineProperty(scroller, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
  const scrollTo = vi.fn((options: ScrollToOptions) => {
    scroller.scrollTop = options.top ?? 0;
  });
  scroller.scrollTo = scrollTo as unknown as typeof scroller.scrollTo;
  const items = Array.from({ length: 100 }, (_, i) => `item ${i}`);
  const row = createRawSnippet((item: () => string) => ({ render: () => `<div class="row">${item()}</div>` }));
  const ready = vi.fn();
  const props = { items, keys: items, row, gap: 4, overscan: 6, memory: { height: 20 }, onready: ready };
  mounted = mount(WindowedList<string>, { target: document.getElementById('host')!, props });
  flushSync();
  const drawn = () => [...document.querySelectorAll('.row')].map((r) => Number(r.textContent!.split(' ')[1]));
  const list = document.querySelector<HTMLElement>('.wl-list')!;
  // The list starts at the scroller's top and moves up as it scrolls.
  list.getBoundingClientRect = () => ({ top: -top }) as DOMRect;
  return { scroller, scrollTo, drawn, list, ready, api: mounted as unknown as { scrollToIndex(i: number): void } };
}

describe('WindowedList', () => {
  it('draws no row in the first frames, then the rows in view, then a few beyond', async () => {
    const { drawn, list, ready } = setup();
    expect(drawn()).toEqual([]);
    await frames(2);
    expect(ready).toHaveBeenCalledTimes(1);
    // 100 px of 24 px rows: rows 0 to 4 are in view
    expect(drawn()).toEqual([0, 1, 2, 3, 4]);
    expect(list.style.height).toBe(`${100 * 24 - 4}px`);
    await frames(2);
    expect(drawn()).toEqual([...Array(11).keys()]);
  });

  it('follows scrolling: the rows in view first, padded from the top, and scrolls to a row', async () => {
    const { scroller, scrollTo, drawn, list, api } = setup();
    await frames(4);
    scroller.scrollTop = 480; // rows 20 to 24 in view
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(drawn()).toEqual([20, 21, 22, 23, 24]);
    expect(list.style.paddingTop).toBe(`${20 * 24}px`);
    await frames(2);
    expect(drawn()).toEqual([...Array(17).keys()].map((i) => i + 14));

    api.scrollToIndex(50);
    expect(scrollTo).toHaveBeenCalledWith({ top: 50 * 24 - 1.5 * 24, behavior: 'smooth' });
  });
});
