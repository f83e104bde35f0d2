import { describe, expect, it } from 'vitest';
import { latencyText, outboundRows, speedText, statusChip, trafficText } from './cells';

describe('outbound cells', () => {
  it.each([
    [12.6, '13 ms'],
    [0, '0 ms'],
    [null, '–'],
    [undefined, '–'],
    ['12', '–'],
    [Number.NaN, '–'],
  ])('latency %s reads %s', (v, text) => {
    expect(latencyText(v)).toBe(text);
  });

  it.each([
    [1536, '1.5 KB/s'],
    [0, '0 B/s'],
    [null, '–'],
    [undefined, '–'],
  ])('down speed %s reads %s', (v, text) => {
    expect(speedText(v)).toBe(text);
  });

  it('joins up and down traffic', () => {
    expect(trafficText(0, 1048576)).toBe('0 B / 1.0 MB');
    expect(trafficText(undefined, null)).toBe('0 B / 0 B');
  });

  it.each([
    ['ok', 'ok', 'outbounds.statusOk'],
    ['degraded', 'degraded', 'outbounds.statusDegraded'],
    ['cooldown', 'cooldown', 'outbounds.statusCooldown'],
    ['probing', null, 'outbounds.statusOk'],
    ['chip bad" onclick="x', null, 'outbounds.statusOk'],
    [undefined, null, 'outbounds.statusOk'],
  ])('status %s has the class %s and the text %s', (status, cls, key) => {
    expect(statusChip(status)).toEqual({ cls, key });
  });

  it('marks failures and benched rows, and keys repeated tags apart', () => {
    const rows = outboundRows([
      { tag: 'proxy-a', status: 'cooldown', failures: 1, active: 0, successes: 2 },
      { tag: 'proxy-a', status: 'ok', failures: 0, active: 3, successes: 9 },
      { tag: 'direct' },
      null,
    ]);
    expect(rows.map((r) => r.key)).toEqual(['0:proxy-a', '1:proxy-a', '0:direct', '0:']);
    expect(rows.map((r) => [r.benched, r.bad, r.failures])).toEqual([
      [true, true, '1'],
      [false, false, '0'],
      [false, false, ''],
      [false, false, ''],
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });

  it('shows names of megabytes cut and still keys them apart', () => {
    const huge = 'p'.repeat(1_000_000);
    const rows = outboundRows([
      { tag: `${huge}a`, transport: huge, endpoint: huge },
      { tag: `${huge}b` },
    ]);
    for (const r of rows) {
      expect(r.tag).toHaveLength(256);
      expect(r.tag.endsWith('…')).toBe(true);
    }
    expect(rows[0].transport).toHaveLength(256);
    expect(rows[0].endpoint).toHaveLength(256);
    expect(rows[0].key).not.toBe(rows[1].key);
  });
});
