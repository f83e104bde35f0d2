import { describe, expect, it } from 'vitest';
import { DAEMON_TEXT_LIMIT, cutText, cutTextMembers } from './texts';

describe('daemon texts held at a sane length', () => {
  it.each([
    ['short', 'Tokyo 01', 'Tokyo 01'],
    ['at the limit', 'x'.repeat(DAEMON_TEXT_LIMIT), 'x'.repeat(DAEMON_TEXT_LIMIT)],
    ['one over', 'x'.repeat(DAEMON_TEXT_LIMIT + 1), `${'x'.repeat(DAEMON_TEXT_LIMIT - 1)}…`],
    ['megabytes', '名'.repeat(3_000_000), `${'名'.repeat(DAEMON_TEXT_LIMIT - 1)}…`],
  ])('%s', (_name, text, cut) => {
    expect(cutText(text)).toBe(cut);
  });

  it('never leaves half of a surrogate pair', () => {
    const text = `${'x'.repeat(DAEMON_TEXT_LIMIT - 2)}${'😀'.repeat(10)}`;
    const cut = cutText(text);
    expect(cut).toBe(`${'x'.repeat(DAEMON_TEXT_LIMIT - 2)}…`);
    expect(cut.length).toBeLessThanOrEqual(DAEMON_TEXT_LIMIT);
  });

  it('cuts the text members of a record but those to keep whole', () => {
    const huge = 'z'.repeat(1_000_000);
    const record = { id: huge, name: huge, country: 'JP', lat: 1, nested: { name: huge } };
    const out = cutTextMembers(record, new Set(['id']));
    expect(out.id).toBe(huge);
    expect(out.name).toHaveLength(DAEMON_TEXT_LIMIT);
    expect(out.country).toBe('JP');
    expect(out.nested).toBe(record.nested);
    expect(record.name).toBe(huge);
    const plain = { id: 'a', name: 'b' };
    expect(cutTextMembers(plain, new Set())).toBe(plain);
  });
});
