// Contrast of the secondary texts, computed from the theme sheets and the
// components' own style rules: every theme keeps them at 4.5:1 or better.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { qelThemes } from './registry';

const uiDir = fileURLToPath(new URL('..', import.meta.url));
const themeCss = readFileSync(join(uiDir, 'themes/themes.css'), 'utf8');
const componentCss = readdirSync(uiDir, { recursive: true, encoding: 'utf8' })
  .filter((f) => f.endsWith('.svelte') || f.endsWith('.css'))
  .map((f) => {
    const text = readFileSync(join(uiDir, f), 'utf8');
    if (f.endsWith('.css')) return text;
    return [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n');
  })
  .join('\n');

// Colours as [r, g, b, alpha] in 0..255 and 0..1.
type Rgba = [number, number, number, number];

// Evaluates the colour forms the sheets use: #hex, rgb()/rgba(), transparent,
// white/black, var(--x[, fallback]), light-dark(L, D) by the sheet's
// color-scheme and color-mix(in srgb, A p%, B).
function evalColour(text: string, tokens: Map<string, string>): Rgba {
  const s = text.trim();
  const call = /^([a-z-]+)\((.*)\)$/s.exec(s);
  if (s === 'transparent') return [0, 0, 0, 0];
  if (s === 'white') return [255, 255, 255, 1];
  if (s === 'black') return [0, 0, 0, 1];
  if (s.startsWith('#')) {
    const h = s.slice(1);
    const full = h.length <= 4 ? [...h].map((c) => c + c).join('') : h;
    const n = (i: number) => parseInt(full.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), full.length === 8 ? n(6) / 255 : 1];
  }
  if (!call) throw new Error(`unknown colour ${s}`);
  const args = splitArgs(call[2]!);
  switch (call[1]) {
    case 'rgb':
    case 'rgba': {
      const [r, g, b, a] = args.map(Number);
      return [r!, g!, b!, a ?? 1];
    }
    case 'light-dark':
      return evalColour(tokens.get('color-scheme') === 'light' ? args[0]! : args[1]!, tokens);
    case 'var': {
      const v = tokens.get(args[0]!);
      if (v !== undefined) return evalColour(v, tokens);
      if (args[1] !== undefined) return evalColour(args.slice(1).join(','), tokens);
      throw new Error(`unset ${args[0]}`);
    }
    case 'color-mix': {
      const part = (a: string): [Rgba, number | null] => {
        const m = /^(.*?)\s+([\d.]+)%$/s.exec(a.trim());
        return m ? [evalColour(m[1]!, tokens), Number(m[2]) / 100] : [evalColour(a, tokens), null];
      };
      const [c1, p1] = part(args[1]!);
      const [c2, p2] = part(args[2]!);
      const w1 = p1 ?? (p2 !== null ? 1 - p2 : 0.5);
      const w2 = 1 - w1;
      const a = c1[3] * w1 + c2[3] * w2;
      if (a === 0) return [0, 0, 0, 0];
      const ch = (i: number) => (c1[i]! * c1[3] * w1 + c2[i]! * c2[3] * w2) / a;
      return [ch(0), ch(1), ch(2), a];
    }
  }
  throw new Error(`unknown colour ${s}`);
}

function splitArgs(s: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '(') depth++;
    else if (s[i] === ')') depth--;
    else if (s[i] === ',' && depth === 0) {
      out.push(s.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(s.slice(start).trim());
  return out;
}

function compositeOver(top: Rgba, under: Rgba): Rgba {
  const a = top[3] + under[3] * (1 - top[3]);
  const ch = (i: number) => (top[i]! * top[3] + under[i]! * under[3] * (1 - top[3])) / a;
  return [ch(0), ch(1), ch(2), a];
}

function luminance(c: Rgba): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

function contrastRatio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

// Token values per theme: the base rule, overlaid by the theme's own rule.
function themeTokens(id: string): Map<string, string> {
  const tokens = new Map<string, string>();
  const re = /((?::root(?:\[data-theme="[a-z-]+"\])?\s*,?\s*)+)\{([^}]*)\}/g;
  const apply = (body: string) => {
    for (const d of body.split(';')) {
      const i = d.indexOf(':');
      if (i > 0) tokens.set(d.slice(0, i).trim(), d.slice(i + 1).trim());
    }
  };
  const rules = [...themeCss.matchAll(re)];
  for (const m of rules) if (m[1]!.split(',').some((s) => s.trim() === ':root')) apply(m[2]!);
  for (const m of rules) if (m[1]!.includes(`data-theme="${id}"`)) apply(m[2]!);
  return tokens;
}

// Style rules as (selector list, body); comments dropped.
function parseRules(css: string): { selectors: string[]; body: string }[] {
  const rules: { selectors: string[]; body: string }[] = [];
  for (const m of css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    rules.push({ selectors: m[1]!.split(',').map((x) => x.trim().replace(/\s+/g, ' ')), body: m[2]! });
  }
  return rules;
}
const themeRules = parseRules(themeCss);
const componentRules = parseRules(componentCss);

// The last declaration of `property` in a rule whose selector list holds
// `selector`; a theme's own rule for the selector wins over the component's.
function declaration(id: string, selector: string, property: string): string | undefined {
  const find = (rules: typeof themeRules, sel: string) => {
    let value: string | undefined;
    for (const r of rules) {
      if (!r.selectors.includes(sel)) continue;
      const d = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`).exec(r.body);
      if (d) value = d[1]!.trim();
    }
    return value;
  };
  return find(themeRules, `:root[data-theme="${id}"] ${selector}`) ?? find(componentRules, selector);
}

type Case = {
  name: string;
  text: { selector: string; property?: string; opacityOf?: string[] };
  // Background layers from the top down; the window's own background last.
  background: { selector: string; property: string }[];
};

const panelBody = { selector: '.slide-panel', property: 'background' };
const cases: Case[] = [
  {
    name: 'search placeholder',
    text: { selector: 'input::placeholder' },
    background: [{ selector: '.sp-search', property: 'background' }, panelBody],
  },
  {
    name: '"Updated …" line',
    text: { selector: '.sp-hint' },
    background: [panelBody],
  },
  {
    name: 'downloaded total',
    text: { selector: '.usage-down', opacityOf: ['.usage-row'] },
    background: [{ selector: '.ip-pill', property: 'background' }],
  },
  {
    name: 'uploaded total',
    text: { selector: '.usage-up', opacityOf: ['.usage-row'] },
    background: [{ selector: '.ip-pill', property: 'background' }],
  },
  {
    name: 'status codes',
    text: { selector: '.status-code.enabled' },
    background: [{ selector: '.sidebar', property: 'background' }],
  },
];

function ratio(id: string, c: Case): number {
  const tokens = themeTokens(id);
  const colourOf = (sel: string, prop: string): Rgba => {
    const v = declaration(id, sel, prop);
    if (!v) throw new Error(`${id}: no ${prop} for ${sel}`);
    return evalColour(v, tokens);
  };
  let bg = evalColour('var(--bg-deep)', tokens);
  for (const layer of [...c.background].reverse()) bg = compositeOver(colourOf(layer.selector, layer.property), bg);
  const text = colourOf(c.text.selector, c.text.property ?? 'color');
  let alpha = text[3];
  for (const sel of c.text.opacityOf ?? []) alpha *= Number(declaration(id, sel, 'opacity') ?? 1);
  return contrastRatio(compositeOver([text[0], text[1], text[2], alpha], bg), bg);
}

describe('secondary text contrast', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s reaches 4.5:1 in every theme', (_name, c) => {
    const low = qelThemes
      .map((t) => ({ theme: t.id, ratio: Math.round(ratio(t.id, c) * 100) / 100 }))
      .filter((r) => r.ratio < 4.5);
    expect(low).toEqual([]);
  });

  it('computes ratios like the WCAG formula', () => {
    expect(contrastRatio([0, 0, 0, 1], [255, 255, 255, 1])).toBeCloseTo(21, 5);
    expect(contrastRatio([118, 118, 118, 1], [255, 255, 255, 1])).toBeCloseTo(4.54, 2);
    const tokens = new Map([['--a', '#ff0000'], ['--b', 'rgba(0, 0, 255, .5)']]);
    expect(evalColour('color-mix(in srgb, var(--a) 50%, transparent)', tokens)).toEqual([255, 0, 0, 0.5]);
    expect(evalColour('color-mix(in srgb, var(--a) 25%, #000)', tokens)).toEqual([63.75, 0, 0, 1]);
    expect(evalColour('var(--b)', tokens)).toEqual([0, 0, 255, 0.5]);
    expect(evalColour('light-dark(#fff, #000)', new Map([['color-scheme', 'light']]))).toEqual([255, 255, 255, 1]);
    expect(compositeOver([0, 0, 255, 0.5], [255, 255, 255, 1])).toEqual([127.5, 127.5, 255, 1]);
  });
});
