// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import {
  BODY_FONTS_KEY,
  applyStoredBodyFonts,
  bodyStack,
  detectBodyFamilies,
  refreshBodyFonts,
  storedBodyFamilies,
  type MeasureText,
} from './bodyFonts';

afterEach(() => {
  localStorage.clear();
  document.body.removeAttribute('style');
});

// Text measures as if only `installed` were on the machine: a font string
// whose first family is installed measures by that family, else by its
// generic fallback.
function machine(installed: string[]): MeasureText {
  const width = (name: string) => 100 + [...name].reduce((a, c) => a + c.charCodeAt(0), 0);
  return (font) => {
    const families = font.replace(/^72px /, '').split(', ').map((f) => f.replace(/^['"]|['"]$/g, ''));
    const used = families.find((f) => installed.includes(f)) ?? families.at(-1)!;
    return width(used);
  };
}

describe('body font stack', () => {
  it('keeps the stack order and the generic family, quoting names with spaces', () => {
    expect(bodyStack([])).toBe('sans-serif');
    expect(bodyStack(['Roboto', 'Segoe UI', 'Inter'])).toBe("Inter, 'Segoe UI', Roboto, sans-serif");
    expect(bodyStack(['-apple-system'])).toBe('-apple-system, sans-serif');
  });

  it('finds the installed families by measuring, or nothing when text cannot be measured', () => {
    expect(detectBodyFamilies(machine([]))).toEqual([]);
    expect(detectBodyFamilies(machine(['Roboto', 'Inter', 'DejaVu Sans']))).toEqual(['Inter', 'Roboto']);
    expect(detectBodyFamilies(machine(['Segoe UI']))).toEqual(['Segoe UI']);
    expect(detectBodyFamilies(null)).toBeNull();
    expect(detectBodyFamilies(() => null)).toBeNull();
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '"Inter"'],
    ['a name outside the stack', '["Inter", "x; color: red"]'],
    ['a non-text entry', '[1]'],
  ])('ignores a stored value that is %s', (_what, raw) => {
    localStorage.setItem(BODY_FONTS_KEY, raw);
    expect(storedBodyFamilies()).toBeNull();
    applyStoredBodyFonts();
    expect(document.body.style.fontFamily).toBe('');
  });

  it('applies the remembered stack at load, and a check remembers and applies what changed', () => {
    applyStoredBodyFonts();
    expect(document.body.style.fontFamily).toBe('');

    refreshBodyFonts(machine([]));
    expect(localStorage.getItem(BODY_FONTS_KEY)).toBe('[]');
    expect(document.body.style.fontFamily).toBe('sans-serif');

    document.body.removeAttribute('style');
    applyStoredBodyFonts();
    expect(document.body.style.fontFamily).toBe('sans-serif');

    // A family installed since: the next check brings it in at once.
    refreshBodyFonts(machine(['Roboto']));
    expect(storedBodyFamilies()).toEqual(['Roboto']);
    expect(document.body.style.fontFamily).toBe('Roboto, sans-serif');

    // Nothing measurable: what is stored and applied stays.
    refreshBodyFonts(null);
    expect(storedBodyFamilies()).toEqual(['Roboto']);
  });
});
