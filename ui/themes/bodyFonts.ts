// The body text's font stack, narrowed to the families this machine has.
//
// WebKitGTK resolves every family of a stack anew for each text size and
// weight it meets first, and a family that is not installed costs as much
// as one that is (a few milliseconds each, for the fontconfig matching of
// every family the substitution appends). Most machines lack most of the
// stack's families, so every new size and weight pays for them all; before
// the first drawing that is tens of milliseconds.
//
// Text is drawn in the first installed family of the stack either way, so
// leaving out the families that are not installed draws the same. Which
// ones are installed is found once the page is idle (by measuring text, as
// the engine itself resolves it) and remembered; the next start applies
// the narrowed stack before anything is drawn. A first start draws with the
// whole stack; a family installed or removed since the last start is taken
// in by that check, about a second after start.
import { readStored, writeStored } from '../lib/storage';

/** The families of the body stack before its generic family, in order. */
export const BODY_FAMILIES = ['Inter', '-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto'] as const;
const GENERIC = 'sans-serif';

export const BODY_FONTS_KEY = 'qel-body-fonts';

type Family = (typeof BODY_FAMILIES)[number];

function cssFamily(name: Family): string {
  return name.includes(' ') ? `'${name}'` : name;
}

/** The font-family value for the given installed families (stack order kept). */
export function bodyStack(installed: readonly string[]): string {
  return [...BODY_FAMILIES.filter((f) => installed.includes(f)).map(cssFamily), GENERIC].join(', ');
}

/** The remembered installed families, or null when nothing valid is stored. */
export function storedBodyFamilies(): Family[] | null {
  const raw = readStored(BODY_FONTS_KEY);
  if (raw === null) return null;
  try {
    const list: unknown = JSON.parse(raw);
    if (!Array.isArray(list) || !list.every((f) => (BODY_FAMILIES as readonly unknown[]).includes(f))) return null;
    return BODY_FAMILIES.filter((f) => list.includes(f));
  } catch {
    return null;
  }
}

function applyStack(installed: readonly string[]): void {
  try {
    globalThis.document.body.style.setProperty('font-family', bodyStack(installed));
  } catch {
    /* no document */
  }
}

/** At script load: the remembered narrowed stack, if any. */
export function applyStoredBodyFonts(): void {
  const stored = storedBodyFamilies();
  if (stored !== null) applyStack(stored);
}

/** Text widths of `sample` in the given CSS font; null when they cannot be measured. */
export type MeasureText = (font: string) => number | null;

const SAMPLE = 'mmmmmmmmmmlli WQ@#0';

function canvasMeasure(): MeasureText | null {
  try {
    const ctx = globalThis.document.createElement('canvas').getContext('2d');
    if (!ctx) return null;
    return (font) => {
      ctx.font = font;
      return ctx.measureText(SAMPLE).width;
    };
  } catch {
    return null;
  }
}

/**
 * The families of the body stack that text is drawn in when asked for:
 * those whose text measures apart from two different generic fallbacks.
 * Null when text cannot be measured.
 */
export function detectBodyFamilies(measure: MeasureText | null = canvasMeasure()): Family[] | null {
  if (measure === null) return null;
  const fallbacks = ['monospace', 'serif'];
  const base = fallbacks.map((g) => measure(`72px ${g}`));
  if (base.some((w) => w === null)) return null;
  const found: Family[] = [];
  for (const family of BODY_FAMILIES) {
    const widths = fallbacks.map((g) => measure(`72px ${cssFamily(family)}, ${g}`));
    if (widths.some((w) => w === null)) return null;
    if (widths.some((w, i) => w !== base[i])) found.push(family);
  }
  return found;
}

/**
 * Finds the installed families, remembers them for the next start, and
 * applies them now when they differ from what the page uses (a font
 * installed or removed since).
 */
export function refreshBodyFonts(measure?: MeasureText | null): void {
  const found = detectBodyFamilies(measure);
  if (found === null) return;
  const stored = storedBodyFamilies();
  if (stored !== null && stored.join('\n') === found.join('\n')) return;
  writeStored(BODY_FONTS_KEY, JSON.stringify(found));
  applyStack(found);
}
