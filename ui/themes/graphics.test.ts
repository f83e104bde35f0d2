// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type GraphicsModule = typeof import('./graphics');

// Animation frames driven by the test.
let pending: Map<number, FrameRequestCallback>;
let nextId: number;
let now: number;
let reducedMotion: boolean;
let renderer: string | null; // null: no WebGL at all
let lostContexts: number;
let hidden: boolean;

function frames(count: number, delta: number) {
  for (let i = 0; i < count; i++) {
    const callbacks = [...pending.values()];
    pending.clear();
    now += delta;
    for (const cb of callbacks) cb(now);
  }
}

beforeEach(() => {
  pending = new Map();
  nextId = 1;
  now = 0;
  reducedMotion = false;
  renderer = 'Mesa Intel(R) UHD Graphics 620';
  lostContexts = 0;
  hidden = false;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    pending.set(nextId, cb);
    return nextId++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => pending.delete(id));
  window.matchMedia = ((q: string) =>
    ({ matches: q.includes('reduced-motion') && reducedMotion, media: q, addEventListener() {} }) as unknown as MediaQueryList) as typeof window.matchMedia;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) => {
    if (renderer === null || kind !== 'webgl') return null;
    return {
      getExtension: (name: string) => {
        if (name === 'WEBGL_debug_renderer_info') return { UNMASKED_RENDERER_WEBGL: 0x9246 };
        if (name === 'WEBGL_lose_context') return { loseContext: () => lostContexts++ };
        return null;
      },
      getParameter: () => renderer,
    };
  }) as never);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.documentElement.style.removeProperty('--blur-scale');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function load(storage: Record<string, string> = {}): Promise<GraphicsModule> {
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  const m = await import('./graphics');
  m.initGraphics();
  return m;
}

const blurScale = () => document.documentElement.style.getPropertyValue('--blur-scale');

describe('quick check at load', () => {
  const cases: Array<[string, Record<string, string>, () => void, string | null]> = [
    ['nothing found', {}, () => {}, null],
    ['reduced motion', {}, () => (reducedMotion = true), 'reducedMotion'],
    ['software renderer in any case', {}, () => (renderer = 'LLVMPIPE (LLVM 15.0.6, 256 bits)'), 'software'],
    ['no WebGL', {}, () => (renderer = null), 'software'],
    ['remembered reason', { 'qel-low-graphics-v2': '1', 'qel-low-graphics-reason': 'slow' }, () => {}, 'slow'],
    ['remembered without a known reason', { 'qel-low-graphics-v2': '1', 'qel-low-graphics-reason': 'gpu' }, () => {}, 'unknown'],
    ['flag other than "1" is not remembered', { 'qel-low-graphics-v2': 'true', 'qel-low-graphics-reason': 'slow' }, () => {}, null],
  ];
  it.each(cases)('%s', async (_name, storage, setup, reason) => {
    setup();
    const m = await load({ ...storage, 'qel-low-graphics': '1' });
    expect(get(m.graphicsReason)).toBe(reason);
    expect(get(m.lowGraphics)).toBe(reason !== null);
    expect(blurScale()).toBe(reason ? '0' : '');
    expect(localStorage.getItem('qel-low-graphics')).toBeNull();
    expect(localStorage.getItem('qel-low-graphics-reason')).toBe(reason ?? storage['qel-low-graphics-reason'] ?? null);
  });

  it('releases the probe context', async () => {
    await load();
    expect(lostContexts).toBe(1);
  });

  it('remembers a hardware verdict, so later starts make no WebGL context', async () => {
    const probes = vi.mocked(HTMLCanvasElement.prototype.getContext);
    await load();
    expect(localStorage.getItem('qel-graphics-probe')).toBe('hardware');
    probes.mockClear();
    renderer = 'llvmpipe'; // the drivers changed: only a retest sees it
    const next = await load({ 'qel-graphics-probe': 'hardware' });
    expect(probes).not.toHaveBeenCalled();
    expect(get(next.lowGraphics)).toBe(false);

    next.retestGraphics();
    expect(probes).toHaveBeenCalled();
    expect(get(next.graphicsReason)).toBe('software');
    expect(localStorage.getItem('qel-graphics-probe')).toBeNull();
  });

  it('still asks for reduced motion with a hardware verdict remembered', async () => {
    reducedMotion = true;
    const m = await load({ 'qel-graphics-probe': 'hardware' });
    expect(get(m.graphicsReason)).toBe('reducedMotion');
  });
});

describe('frame-time test', () => {
  it('turns effects down after three slow windows and remembers it', async () => {
    const m = await load();
    m.runGraphicsTest();
    frames(1, 70); // first frame
    frames(15, 70); // warm-up (1050 ms)
    frames(15 * 2, 70); // two slow windows
    expect(get(m.lowGraphics)).toBe(false);
    frames(15, 70); // the third
    expect(get(m.graphicsReason)).toBe('slow');
    expect(blurScale()).toBe('0');
    expect(pending.size).toBe(0);

    const stored = {
      'qel-low-graphics-v2': localStorage.getItem('qel-low-graphics-v2')!,
      'qel-low-graphics-reason': localStorage.getItem('qel-low-graphics-reason')!,
    };
    const next = await load(stored);
    expect(get(next.graphicsReason)).toBe('slow');
    next.runGraphicsTest();
    expect(pending.size).toBe(0); // no test while reduced
  });

  it('passes smooth rendering after two windows without storing anything', async () => {
    const m = await load();
    m.runGraphicsTest();
    frames(1 + 63, 16); // first frame and warm-up
    frames(63, 16);
    expect(pending.size).toBe(1);
    frames(63, 16);
    expect(pending.size).toBe(0);
    expect(get(m.lowGraphics)).toBe(false);
    expect(localStorage.getItem('qel-low-graphics-v2')).toBeNull();
  });

  it('ends as normal after six seconds of alternating windows', async () => {
    const m = await load();
    m.runGraphicsTest();
    frames(1 + 15, 70);
    for (let w = 0; w < 5; w++) frames(w % 2 === 0 ? 15 : 63, w % 2 === 0 ? 70 : 16);
    expect(pending.size).toBe(1);
    frames(63, 16); // sixth window brings the total past 6000 ms
    expect(pending.size).toBe(0);
    expect(get(m.lowGraphics)).toBe(false);
  });

  it('starts measuring afresh after the page was hidden', async () => {
    const m = await load();
    m.runGraphicsTest();
    frames(1 + 15, 70);
    frames(30, 70); // two slow windows
    hidden = true;
    frames(1, 70);
    hidden = false;
    frames(15, 70); // a new warm-up, not the third window
    frames(30, 70);
    expect(get(m.lowGraphics)).toBe(false);
    frames(15, 70);
    expect(get(m.graphicsReason)).toBe('slow');
  });

  it('treats a long gap between frames like a hidden page', async () => {
    const m = await load();
    m.runGraphicsTest();
    frames(1 + 15, 70);
    frames(30, 70);
    frames(1, 1500);
    frames(15 + 30, 70);
    expect(get(m.lowGraphics)).toBe(false);
  });

  it('runs one test at a time', async () => {
    const m = await load();
    m.runGraphicsTest();
    m.runGraphicsTest();
    expect(pending.size).toBe(1);
  });
});

describe('retest', () => {
  it('clears remembered effects, shows testing, and ignores presses meanwhile', async () => {
    const m = await load({ 'qel-low-graphics-v2': '1', 'qel-low-graphics-reason': 'slow' });
    m.retestGraphics();
    expect(get(m.graphicsTesting)).toBe(true);
    expect(get(m.lowGraphics)).toBe(false);
    expect(blurScale()).toBe('');
    expect(localStorage.getItem('qel-low-graphics-v2')).toBeNull();
    expect(localStorage.getItem('qel-low-graphics-reason')).toBeNull();
    m.retestGraphics();
    expect(pending.size).toBe(1);
    frames(1 + 63 + 63 * 2, 16);
    expect(get(m.graphicsTesting)).toBe(false);
    expect(get(m.graphicsReason)).toBeNull();
  });

  it('keeps reduced motion without a frame test', async () => {
    reducedMotion = true;
    const m = await load();
    m.retestGraphics();
    expect(get(m.graphicsReason)).toBe('reducedMotion');
    expect(get(m.graphicsTesting)).toBe(false);
    expect(pending.size).toBe(0);
  });
});
