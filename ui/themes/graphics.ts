// Reduced graphics effects: blur off and a calmer map on machines that
// render in software, render slowly, or ask for reduced motion.
import { get, writable, type Readable } from 'svelte/store';
import { readStored, writeStored } from '../lib/storage';

export type GraphicsReason = 'reducedMotion' | 'software' | 'slow' | 'unknown';

export const LOW_GRAPHICS_KEY = 'qel-low-graphics-v2';
export const LOW_GRAPHICS_REASON_KEY = 'qel-low-graphics-reason';
const OLD_LOW_GRAPHICS_KEY = 'qel-low-graphics';
/** "hardware" once the WebGL probe has found a renderer that is not a software one. */
export const GRAPHICS_PROBE_KEY = 'qel-graphics-probe';

const WARM_UP_MS = 1000;
const WINDOW_MS = 1000;
const SLOW_FRAME_MS = 50;
const SLOW_STREAK_MS = 3000;
const GOOD_STREAK_MS = 2000;
const TOTAL_MS = 6000;
const GAP_MS = 1000;

const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software|basic render|microsoft basic/i;

const lowStore = writable(false);
const reasonStore = writable<GraphicsReason | null>(null);
const testingStore = writable(false);

/** Reduced effects are on. */
export const lowGraphics: Readable<boolean> = { subscribe: lowStore.subscribe };
/** Why they are on; null while off. */
export const graphicsReason: Readable<GraphicsReason | null> = { subscribe: reasonStore.subscribe };
/** A retest from the settings is running. */
export const graphicsTesting: Readable<boolean> = { subscribe: testingStore.subscribe };

const readKey = (key: string) => readStored(key);
const writeKey = (key: string, value: string) => writeStored(key, value);
const removeKey = (key: string) => writeStored(key, null);

// ---- detection --------------------------------------------------------------------------

export function storedGraphicsReason(): GraphicsReason | null {
  if (readKey(LOW_GRAPHICS_KEY) !== '1') return null;
  const reason = readKey(LOW_GRAPHICS_REASON_KEY);
  return reason === 'reducedMotion' || reason === 'software' || reason === 'slow' ? reason : 'unknown';
}

export function isSoftwareRenderer(): boolean {
  let gl: WebGLRenderingContext | null = null;
  try {
    const canvas = globalThis.document.createElement('canvas');
    gl = (canvas.getContext('webgl') ?? canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
    if (!gl) return true;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '') : '';
    return SOFTWARE_RENDERER.test(renderer);
  } catch {
    return true;
  } finally {
    try {
      gl?.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      /* nothing to release */
    }
  }
}

function prefersReducedMotion(): boolean {
  try {
    return typeof globalThis.matchMedia === 'function' && globalThis.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/**
 * The WebGL probe, or its remembered verdict unless `fresh`. Making a WebGL
 * context costs tens of milliseconds before the first picture and keeps the
 * GL driver's memory for the life of the page, while its answer only changes
 * with the machine's drivers: a start reuses the last "hardware" verdict, and
 * the settings' retest probes again. (A software verdict is remembered as
 * reduced effects.)
 */
function softwareRendering(fresh: boolean): boolean {
  if (!fresh && readKey(GRAPHICS_PROBE_KEY) === 'hardware') return false;
  const software = isSoftwareRenderer();
  if (software) removeKey(GRAPHICS_PROBE_KEY);
  else writeKey(GRAPHICS_PROBE_KEY, 'hardware');
  return software;
}

export function detectGraphicsLimits(fresh = true): GraphicsReason | null {
  if (prefersReducedMotion()) return 'reducedMotion';
  if (softwareRendering(fresh)) return 'software';
  return null;
}

// ---- applying ----------------------------------------------------------------------------

function rootStyle(): CSSStyleDeclaration | null {
  try {
    return globalThis.document.documentElement.style;
  } catch {
    return null;
  }
}

/**
 * Marks the document while effects are reduced, and while the blur comes to
 * nothing (reduced effects, or a theme without blur): the base styles then
 * drop backdrop filters altogether, since even a zero blur keeps the renderer
 * repainting the whole backdrop on every frame. Called again by the theme
 * whenever it changes.
 */
export function syncEffectMarks(): void {
  try {
    const root = globalThis.document.documentElement;
    root.toggleAttribute('data-reduced-effects', get(lowStore));
    const scale = globalThis.getComputedStyle(root).getPropertyValue('--blur-scale').trim();
    root.toggleAttribute('data-no-blur', scale === '0');
  } catch {
    /* no document */
  }
}

lowStore.subscribe(() => syncEffectMarks());

export function applyReducedGraphics(reason: GraphicsReason): void {
  cancelGraphicsFrame();
  rootStyle()?.setProperty('--blur-scale', '0');
  writeKey(LOW_GRAPHICS_KEY, '1');
  writeKey(LOW_GRAPHICS_REASON_KEY, reason);
  reasonStore.set(reason);
  lowStore.set(true);
  testingStore.set(false);
}

/** The quick check, run once when the script loads (before the theme). */
export function initGraphics(): void {
  removeKey(OLD_LOW_GRAPHICS_KEY);
  const reason = storedGraphicsReason() ?? detectGraphicsLimits(false);
  if (reason) applyReducedGraphics(reason);
}

// ---- frame-time test -----------------------------------------------------------------------

let pendingFrame: number | null = null;
let previous: number | null = null;
let warmUp = WARM_UP_MS;
let windowElapsed = 0;
let windowFrames = 0;
let windowSlow = 0;
let slowStreak = 0;
let goodStreak = 0;
let total = 0;

export function cancelGraphicsFrame(): void {
  if (pendingFrame !== null) {
    try {
      globalThis.cancelAnimationFrame(pendingFrame);
    } catch {
      /* nothing pending any more */
    }
    pendingFrame = null;
  }
}

function pageHidden(): boolean {
  try {
    return globalThis.document.visibilityState === 'hidden';
  } catch {
    return false;
  }
}

function resetWindow(): void {
  windowElapsed = 0;
  windowFrames = 0;
  windowSlow = 0;
}

function requestFrame(): void {
  pendingFrame = globalThis.requestAnimationFrame(onFrame);
}

function endTest(): void {
  testingStore.set(false);
}

function onFrame(time: number): void {
  pendingFrame = null;
  if (get(lowStore)) return;
  if (previous === null) {
    previous = time;
    requestFrame();
    return;
  }
  const delta = time - previous;
  previous = time;

  if (pageHidden() || delta > GAP_MS) {
    resetWindow();
    slowStreak = 0;
    goodStreak = 0;
    warmUp = WARM_UP_MS;
    requestFrame();
    return;
  }
  if (warmUp > 0) {
    warmUp -= delta;
    requestFrame();
    return;
  }

  windowElapsed += delta;
  windowFrames += 1;
  if (delta > SLOW_FRAME_MS) windowSlow += 1;

  if (windowElapsed >= WINDOW_MS) {
    const slow = windowSlow > windowFrames / 2;
    slowStreak = slow ? slowStreak + windowElapsed : 0;
    if (slowStreak >= SLOW_STREAK_MS) {
      applyReducedGraphics('slow');
      return;
    }
    total += windowElapsed;
    goodStreak = slow ? 0 : goodStreak + windowElapsed;
    if (goodStreak >= GOOD_STREAK_MS || total >= TOTAL_MS) {
      endTest();
      return;
    }
    resetWindow();
  }
  requestFrame();
}

/** Starts the frame-time test unless one runs or effects are already reduced. */
export function runGraphicsTest(): void {
  if (pendingFrame !== null || get(lowStore)) return;
  if (typeof globalThis.requestAnimationFrame !== 'function') {
    endTest();
    return;
  }
  previous = null;
  warmUp = WARM_UP_MS;
  resetWindow();
  slowStreak = 0;
  goodStreak = 0;
  total = 0;
  requestFrame();
}

/** Clears reduced effects and measures again (the settings' retest button). */
export function retestGraphics(): void {
  if (get(testingStore)) return;
  const reason = detectGraphicsLimits();
  if (reason) {
    applyReducedGraphics(reason);
    return;
  }
  cancelGraphicsFrame();
  removeKey(LOW_GRAPHICS_KEY);
  removeKey(LOW_GRAPHICS_REASON_KEY);
  rootStyle()?.removeProperty('--blur-scale');
  reasonStore.set(null);
  lowStore.set(false);
  testingStore.set(true);
  runGraphicsTest();
}
