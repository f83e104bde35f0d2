import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { setLocale, t } from '../../i18n';
import { initialStatus } from '../daemon/polling';
import type { Server } from '../servers/servers';
import type { DaemonStatus } from '../daemon/types';
import { buttonAction, buttonHint, buttonLabel, buttonLook, failureMessage, overlayView } from './model';
import { blockChart, congestionBands, congestionColour, lineChart } from './sparkline';

setLocale('en');
const tr = get(t);
const st = (over: Partial<DaemonStatus> = {}): DaemonStatus => ({ ...initialStatus, ...over });
const list: Server[] = [
  { id: 'jp-1', name: 'Tokyo 1', country: 'JP', lat: 35, lon: 139 },
  { id: 'xx', name: 'Nowhere', country: 'XX', lat: 0, lon: 0 },
  { id: 'noname', country: 'DE', lat: 0, lon: 0 } as unknown as Server,
];

describe('status overlay texts', () => {
  it.each([
    ['known server: country and mode', { server_id: 'jp-1', server_name: 'Tokyo 1' }, 'Tokyo 1', 'Japan – Full tunnel', false],
    ['routing mode names', { server_id: 'jp-1', server_name: 'T', routing_mode: 'ai_routing' }, 'T', 'Japan – AI routing', false],
    ['server not in the list: mode only', { server_id: 'gone', server_name: 'Gone' }, 'Gone', 'Full tunnel', false],
    ['no name', { server_id: 'jp-1' }, 'Unknown', 'Japan – Full tunnel', false],
    ['automatic', { server_id: 'jp-1', server_name: 'Tokyo 1', auto_server: true }, 'Automatic (Tokyo 1)', 'Japan – Full tunnel', false],
    [
      'automatic fallback warns',
      { server_id: 'jp-1', server_name: 'Tokyo 1', auto_server: true, auto_fallback: true },
      'Automatic (Tokyo 1)',
      'Outside your region — switching back when it recovers',
      true,
    ],
    ['fallback without auto is ignored', { server_id: 'jp-1', server_name: 'A', auto_fallback: true }, 'A', 'Japan – Full tunnel', false],
  ])('%s', (_, over, title, subline, warn) => {
    const v = overlayView(st({ connected: true, ...over }), list, tr);
    expect([v.title, v.subline, v.subWarn]).toEqual([title, subline, warn]);
  });

  it('capture label is TPROXY only for tproxy, TUN otherwise and when missing', () => {
    expect(overlayView(st({ capture_mode: 'tproxy' }), list, tr).captureLabel).toBe('TPROXY');
    expect(overlayView(st({ capture_mode: 'tun' }), list, tr).captureLabel).toBe('TUN');
    expect(overlayView(st({ capture_mode: undefined as unknown as string }), list, tr).captureLabel).toBe('TUN');
  });
});

describe('connect button', () => {
  const cases: [string, Partial<DaemonStatus>, 'connecting' | 'disconnecting' | null, string, string][] = [
    ['idle', {}, null, 'disconnected', 'Connect'],
    ['automatic', { auto_server: true }, null, 'disconnected', 'Connect · Automatic'],
    ['connected', { connected: true, server_id: 'jp-1' }, null, 'connected', 'Disconnect'],
    ['recovering', { recovering: true, server_name: 'Tokyo 1' }, null, 'connecting', 'Recovering…'],
    ['pending connect wins', { recovering: true }, 'connecting', 'connecting', 'Connecting…'],
    ['pending disconnect', { connected: true }, 'disconnecting', 'connecting', 'Disconnecting…'],
  ];
  it.each(cases)('%s', (_, over, pending, look, label) => {
    expect(buttonLook(st(over), pending)).toBe(look);
    expect(buttonLabel(st(over), pending, tr)).toBe(label);
  });

  it.each([
    ['recovering names the server being restored', { recovering: true, server_name: 'Tokyo 1' }, null, 'Tokyo 1'],
    ['recovering automatic', { recovering: true, server_name: 'Tokyo 1', auto_server: true }, null, 'Automatic (Tokyo 1)'],
    ['automatic', { auto_server: true }, 'jp-1', 'Automatic'],
    ['last server from the list', { last_server_name: 'Old name' }, 'jp-1', 'Tokyo 1'],
    ['last server gone: the daemon name', { last_server_name: 'Old name' }, 'gone', 'Old name'],
    ['last server without a name', {}, 'noname', ''],
    ['nothing known', {}, null, ''],
    ['hidden while connected', { connected: true, server_name: 'Tokyo 1' }, 'jp-1', ''],
  ] as [string, Partial<DaemonStatus>, string | null, string][])('hint: %s', (_, over, last, hint) => {
    expect(buttonHint(st(over), last, list, tr)).toBe(hint);
  });

  it.each([
    ['connected disconnects', { connected: true }, 'jp-1', { kind: 'disconnect' }],
    ['recovering disconnects', { recovering: true }, 'jp-1', { kind: 'disconnect' }],
    ['automatic', { auto_server: true }, 'jp-1', { kind: 'connectAuto' }],
    ['last server', {}, 'jp-1', { kind: 'connect', serverId: 'jp-1' }],
    ['last server no longer listed: pick one', {}, 'gone', { kind: 'pick' }],
    ['no last server: pick one', {}, null, { kind: 'pick' }],
  ] as [string, Partial<DaemonStatus>, string | null, object][])('click: %s', (_, over, last, action) => {
    expect(buttonAction(st(over), last, list)).toEqual(action);
  });

  it('with no servers at all a click does nothing', () => {
    expect(buttonAction(st(), null, [])).toEqual({ kind: 'none' });
  });

  it('failure message falls back to "Unknown error"', () => {
    expect(failureMessage(new Error('boom'))).toBe('boom');
    expect(failureMessage(new Error(''))).toBe('Unknown error');
    expect(failureMessage({ message: 'plain' })).toBe('plain');
    expect(failureMessage(undefined)).toBe('Unknown error');
  });
});

describe('sparkline', () => {
  const samples = (pairs: [number, number][], congestion: (number | undefined)[] = []) =>
    pairs.map(([down, up], i) => ({ ts: i, down, up, congestion: congestion[i] }));
  const ys = (path: string) => [...path.matchAll(/[ML]([\d.]+),([\d.]+)/g)].map((m) => Number(m[2]));

  it('fewer than two samples draw nothing', () => {
    expect(lineChart(samples([[5, 5]]), 80, 24)).toBeNull();
    expect(blockChart(samples([[5, 5]]), 80, 24)).toBeNull();
    expect(congestionBands(samples([[5, 5]], [80]), 80, 24, false)).toEqual([]);
  });

  it('all-zero samples lie flat on the bottom edge', () => {
    const chart = lineChart(samples([[0, 0], [0, 0], [0, 0]]), 80, 24)!;
    expect(ys(chart.down.line)).toEqual([24, 24, 24]);
    expect(ys(chart.up.line)).toEqual([24, 24, 24]);
  });

  it('one square-root scale for both series; the top value stands 2 px below the top', () => {
    const chart = lineChart(samples([[100, 0], [25, 400], [0, 0]]), 100, 34)!;
    // m = 400: 100 → √.25 = .5 of 32; 400 → full.
    expect(ys(chart.down.line)).toEqual([18, 26, 34]);
    expect(ys(chart.up.line)).toEqual([34, 2, 34]);
    expect(chart.down.line.startsWith('M0,')).toBe(true);
    expect(chart.down.area).toMatch(/^M0,34 L0,18 .* L100,34 Z$/);
  });

  it.each([
    [25, 'hsl(92.5, 67.5%, 50%)', 0.0875],
    [50, 'hsl(45.0, 75.0%, 50%)', 0.175],
    [100, 'hsl(0.0, 90.0%, 50%)', 0.35],
  ])('congestion %d', (score, fill, opacity) => {
    const c = congestionColour(score);
    expect(c.fill).toBe(fill);
    expect(c.opacity).toBeCloseTo(opacity, 10);
  });

  it('bands only for scores above 0, placed by mode', () => {
    const data = samples([[1, 1], [1, 1], [1, 1], [1, 1], [1, 1]], [undefined, 0, 40, 100, 10]);
    const line = congestionBands(data, 80, 24, false);
    expect(line.map((b) => [b.x, b.width])).toEqual([[30, 20], [50, 20], [70, 20]]);
    const blocks = congestionBands(data, 120, 24, true);
    expect(blocks.map((b) => b.x)).toEqual([57 * 2, 58 * 2, 59 * 2]);
    expect(blocks.every((b) => b.height === 24 && b.width === 2)).toBe(true);
  });

  it('block mode: 7 blocks for the top value at height 32; 20 samples leave 40 columns empty', () => {
    const data = samples(Array.from({ length: 20 }, (_, i): [number, number] => [i === 19 ? 50 : 0, 0]));
    const chart = blockChart(data, 120, 32)!;
    expect(chart.down).toHaveLength(7);
    expect(chart.up).toHaveLength(0);
    expect(Math.min(...chart.down.map((r) => r.x))).toBe(59 * 2);
    expect(chart.down[0]).toEqual({ x: 118, y: 27, width: 2 / 3, height: 3 });
    const first = blockChart(samples(Array.from({ length: 20 }, (): [number, number] => [1, 1])), 120, 32)!;
    expect(Math.min(...first.down.map((r) => r.x))).toBe(40 * 2);
    expect(Math.min(...first.up.map((r) => r.x))).toBe(40 * 2 + 1);
  });
});
