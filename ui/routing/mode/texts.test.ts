import { describe, expect, it } from 'vitest';
import { translateIn, type Translator } from '../../i18n';
import type { RocketConfig } from '../../core/daemon/types';
import { configKeys, configWarnings, countsLine, fallbackLine, suspendedNote } from './texts';

const t: Translator = (key, params) => translateIn('en', key, params);
const config = (fields: Partial<RocketConfig>): RocketConfig => ({ id: 'c1', ...fields });

describe('a Rocket config in lines', () => {
  it.each([
    ['two rule lists', { tunnel_rules: 10, direct_rules: 5, reject_rules: 0, rule_sets: 2 }, '15 rules (10 via VPN, 5 direct, 0 blocked), including 2 referenced rule list(s)'],
    ['no rule list', { tunnel_rules: 1, direct_rules: 2, reject_rules: 3, rule_sets: 0 }, '6 rules (1 via VPN, 2 direct, 3 blocked)'],
    ['missing numbers', {}, '0 rules (0 via VPN, 0 direct, 0 blocked)'],
  ])('counts: %s', (_name, fields, line) => {
    expect(countsLine(t, config(fields))).toBe(line);
  });

  it.each([
    ['direct', 'Anything this config does not name goes DIRECT — it leaves the VPN.'],
    ['reject', 'Traffic this config does not name is blocked.'],
    ['tunnel', 'Anything this config does not name goes through the VPN.'],
    [undefined, 'Anything this config does not name goes through the VPN.'],
  ])('fallback %s', (fallback, line) => {
    expect(fallbackLine(t, config({ fallback }))).toBe(line);
  });

  it.each([
    ['nothing skipped', {}, []],
    [
      'two ignored kinds in the daemon\'s order',
      { ignored: { 'URL-REGEX': 12, 'PROCESS-NAME': 3 } },
      ['Not applied here: URL-REGEX ×12, PROCESS-NAME ×3'],
    ],
    ['an empty ignored object', { ignored: {}, rule_sets_failed: [], unparsable: 0 }, []],
    [
      'failed lists and unreadable lines',
      { rule_sets_failed: ['a', 'b'], unparsable: 4 },
      [
        '2 referenced rule list download(s) failed. Cached copies remain active when available; missing lists add no rules. Try Refresh.',
        '4 line(s) could not be read and were skipped.',
      ],
    ],
    ['markup in a key stays text', { ignored: { '<b>RULE</b>': 1 } }, ['Not applied here: <b>RULE</b> ×1']],
    ['a huge key held at 256', { ignored: { ['K'.repeat(10_000)]: 1 } }, [`Not applied here: ${'K'.repeat(255)}… ×1`]],
  ])('warnings: %s', (_name, fields, lines) => {
    expect(configWarnings(t, config(fields as Partial<RocketConfig>)).map((w) => w.text)).toEqual(lines);
  });

  it('keys configs by id, a repeated id with its own key', () => {
    expect(new Set(configKeys([config({}), config({}), config({ id: 'c2' })])).size).toBe(3);
  });
});

describe('suspended note', () => {
  it.each([
    ['ai_routing', 'Suspended while Proxy Only is on — your choice is kept and returns when capture is enabled. (AI routing)'],
    ['full_tunnel', 'Suspended while Proxy Only is on — your choice is kept and returns when capture is enabled.'],
    ['rocket_config', 'Suspended while Proxy Only is on — your choice is kept and returns when capture is enabled. (Rocket config)'],
  ])('mode %s', (mode, note) => {
    expect(suspendedNote(t, mode)).toBe(note);
  });
});
