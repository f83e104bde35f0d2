import { describe, expect, it } from 'vitest';
import { formatRepairReport, repairReportBytes, repairReportFileName } from './report';

describe('formatRepairReport', () => {
  const base = {
    attempt_id: 'rep-1',
    version: '3.14.2',
    build_id: 'b7f',
    started_at: '2026-12-17T21:04:11Z',
    finished_at: '2026-12-17T21:05:02Z',
    status: 'repaired',
    phase: 'collecting_after',
    message: 'Reinstalled.',
    driver_verified: true,
    connection_verified: false,
    details: ['a', 'b'],
  };

  it('writes every field in order and the details apart by an empty line', () => {
    expect(formatRepairReport(base)).toBe(
      [
        'QEL Windows driver repair',
        'Attempt: rep-1',
        'Version: 3.14.2 (build b7f)',
        'Started: 2026-12-17T21:04:11Z',
        'Finished: 2026-12-17T21:05:02Z',
        'Result: repaired',
        'Stage: collecting_after',
        'Reinstalled.',
        'Driver verified: true',
        'Connection verified: false',
        '',
        'a',
        '',
        'b',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['absent', undefined],
    ['null', null],
    ['empty', ''],
  ])('reads Finished: pending when the end time is %s', (_name, finished_at) => {
    expect(formatRepairReport({ ...base, finished_at })).toContain('\nFinished: pending\n');
  });

  it('writes absent fields as undefined, null ones as null, and nothing for no details', () => {
    const text = formatRepairReport({ status: 'running', version: null as unknown as string, details: [] });
    expect(text).toBe(
      'QEL Windows driver repair\nAttempt: undefined\nVersion: null (build undefined)\nStarted: undefined\n' +
        'Finished: pending\nResult: running\nStage: undefined\nundefined\nDriver verified: false\nConnection verified: false\n\n',
    );
    expect(formatRepairReport(null)).toBe('');
  });

  it('saves as the attempt id names it, in UTF-8', () => {
    expect(repairReportFileName(base)).toBe('qel-driver-repair-rep-1.txt');
    const bytes = repairReportBytes({ ...base, message: 'Café →' });
    expect(new TextDecoder().decode(new Uint8Array(bytes))).toBe(formatRepairReport({ ...base, message: 'Café →' }));
    expect(bytes.every((b) => Number.isInteger(b) && b >= 0 && b < 256)).toBe(true);
  });
});
