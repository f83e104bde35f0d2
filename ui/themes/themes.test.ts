// The theme sheets against the registry: every theme has a complete sheet.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { qelThemes, defaultThemes } from './registry';

const css = readFileSync(fileURLToPath(new URL('./themes.css', import.meta.url)), 'utf8');

// Token rules: a selector of only :root / :root[data-theme="id"] and a body.
function tokenRules(): Map<string, Map<string, string>> {
  const rules = new Map<string, Map<string, string>>();
  const re = /((?::root(?:\[data-theme="[a-z-]+"\])?\s*,?\s*)+)\{([^}]*)\}/g;
  for (const match of css.matchAll(re)) {
    const decls = new Map<string, string>();
    for (const d of match[2]!.split(';')) {
      const i = d.indexOf(':');
      if (i > 0) decls.set(d.slice(0, i).trim(), d.slice(i + 1).trim());
    }
    for (const sel of match[1]!.split(',').map((s) => s.trim()).filter(Boolean)) {
      const id = /data-theme="([a-z-]+)"/.exec(sel)?.[1] ?? ':root';
      rules.set(id, decls);
    }
  }
  return rules;
}

const MOTION = ['--ease-out', '--ease-spring', '--duration-fast', '--duration-normal', '--duration-slow'];
const BASE_ONLY = [...MOTION, '--radius', '--radius-sm', '--radius-lg', '--close-btn-hover-bg'];

describe('theme sheets', () => {
  const rules = tokenRules();
  const base = rules.get(':root')!;

  it('has a base rule shared with midnight that sets every token', () => {
    expect(rules.get('midnight')).toBe(base);
    const tokens = [...base.keys()].filter((k) => k.startsWith('--'));
    expect(tokens).toHaveLength(57);
    expect(base.get('color-scheme')).toBe('dark');
  });

  it('gives every registered theme every colour token of the base', () => {
    const colourTokens = [...base.keys()].filter((k) => k.startsWith('--') && !BASE_ONLY.includes(k));
    expect(colourTokens).toHaveLength(48);
    for (const theme of qelThemes) {
      const sheet = rules.get(theme.id);
      expect(sheet, theme.id).toBeDefined();
      const missing = colourTokens.filter((k) => !sheet!.get(k));
      expect(missing, theme.id).toEqual([]);
      for (const k of MOTION) expect(sheet!.has(k) && theme.id !== 'midnight', `${theme.id} ${k}`).toBe(false);
      expect(sheet!.get('color-scheme'), theme.id).toBe(theme.scheme);
    }
    expect(rules.size - 1).toBe(qelThemes.length); // no sheet without a registry entry
  });

  it('matches the cards: swatches are the sheet colours', () => {
    for (const theme of qelThemes) {
      const sheet = rules.get(theme.id)!;
      const third = theme.id === 'tokyo-night' ? '--terminal-violet' : '--success';
      expect([sheet.get('--bg'), sheet.get('--accent'), sheet.get(third)], theme.id).toEqual([...theme.swatch]);
    }
  });

  it('turns glass blur off exactly where the blur scale is 0', () => {
    const blurred = qelThemes.filter((t) => rules.get(t.id)!.get('--blur-scale') === '1').map((t) => t.id);
    expect(blurred.sort()).toEqual(['cupertino-dark', 'cupertino-light', 'midnight', 'neon', 'seattle-dark', 'seattle-light']);
    for (const theme of qelThemes) {
      const sheet = rules.get(theme.id)!;
      if (sheet.get('--blur-scale') === '0') expect(sheet.get('--glass-blur'), theme.id).toBe('0px');
    }
  });

  it('registers ten dark and seven light themes with valid defaults', () => {
    expect(qelThemes.filter((t) => t.scheme === 'dark')).toHaveLength(10);
    expect(new Set(qelThemes.map((t) => t.id)).size).toBe(17);
    for (const scheme of ['light', 'dark'] as const)
      expect(qelThemes.find((t) => t.id === defaultThemes[scheme])?.scheme).toBe(scheme);
  });
});
