import { describe, expect, it } from 'vitest';
import { translateIn } from '../../i18n';
import { initialStatus } from '../daemon/polling';
import type { DaemonStatus } from '../daemon/types';
import {
  documentTitle,
  initialPanel,
  liveRegionText,
  navAccessibleName,
  navItems,
  navTarget,
  NAV_ITEMS,
  ruleCount,
  statusIndicators,
  titleBarLabel,
  type IndicatorInput,
} from './model';

const en = (key: string, params?: Record<string, string | number>) => translateIn('en', key, params);
const ja = (key: string, params?: Record<string, string | number>) => translateIn('ja', key, params);
const st = (fields: Partial<DaemonStatus> = {}): DaemonStatus => ({ ...initialStatus, ...fields });

describe('document title and live region', () => {
  it.each([
    ['disconnected', st(), null, 'Qelnet Lumo: disconnected'],
    ['connected with a name', st({ connected: true, server_name: 'Tokyo 3' }), null, 'Qelnet Lumo: Tokyo 3'],
    ['connected, empty name', st({ connected: true, server_name: '' }), null, 'Qelnet Lumo: disconnected'],
    ['stale name while not connected', st({ connected: false, server_name: 'Old' }), null, 'Qelnet Lumo: disconnected'],
    ['panel open', st({ connected: true, server_name: 'A_b' }), 'Support', 'Qelnet Lumo: A_b \u2014 Support'],
    ['no status yet', null, null, 'Qelnet Lumo: disconnected'],
  ])('%s', (_name, status, panel, expected) => {
    expect(documentTitle(status, panel, en)).toBe(expected);
  });

  it('uses the language of the translator for the fixed part', () => {
    expect(documentTitle(st(), null, ja)).toBe(`Qelnet Lumo: ${ja('app.titleDisconnected')}`);
  });

  it.each([
    ['connected', st({ connected: true, server_name: 'Oslo' }), 'Connected to Oslo'],
    ['connected', st({ connected: true, server_name: '' }), 'Connected'],
    ['connected', st(), 'Connected'],
    ['probing', st({ connected: true, server_name: 'Oslo' }), 'Disconnected'],
    ['unreachable', st({ connected: true, server_name: 'Oslo' }), 'Disconnected'],
  ] as const)('live region while %s: %s', (connection, status, expected) => {
    expect(liveRegionText(connection, status, en)).toBe(expected);
  });

  it('shows a server name with markup as plain text', () => {
    const name = '<img src=x onerror=alert(1)>';
    expect(documentTitle(st({ connected: true, server_name: name }), null, en)).toBe(`Qelnet Lumo: ${name}`);
  });
});

describe('initialPanel', () => {
  const withSub = { subscription_url: 'https://sub.example/x' };
  it.each([
    ['no settings value', null, 3, st(), 'settings'],
    ['no subscription url', {}, 3, st(), 'settings'],
    ['empty subscription url', { subscription_url: '' }, 3, st(), 'settings'],
    ['servers, idle, no last server', withSub, 3, st(), 'servers'],
    ['servers, idle, last server empty', withSub, 3, st({ last_server_id: '' }), 'servers'],
    ['no servers yet', withSub, 0, st(), null],
    ['connected', withSub, 3, st({ connected: true }), null],
    ['a last server to reconnect to', withSub, 3, st({ last_server_id: 'de-1' }), null],
  ])('%s', (_name, settings, count, status, expected) => {
    expect(initialPanel(settings, count, status)).toBe(expected);
  });
});

describe('title bar label', () => {
  it.each([
    [null, '1.2.0', 'Qelnet Lumo'],
    ['', '1.2.0', 'Qelnet Lumo'],
    ['1.2.0', null, 'Qelnet Lumo 1.2.0'],
    ['1.2.0', '1.2.0', 'Qelnet Lumo 1.2.0'],
    ['1.2.0', '1.3.1', 'Qelnet Lumo 1.2.0 (qeld 1.3.1)'],
  ])('program %s, daemon %s', (app, daemon, expected) => {
    expect(titleBarLabel(app, daemon)).toBe(expected);
  });
});

describe('navigation', () => {
  it('leaves out the servers entry while no servers are known', () => {
    expect(navItems(true).map((i) => i.id)).toEqual([null, 'servers', 'settings', 'support', 'logs']);
    expect(navItems(false).map((i) => i.id)).toEqual([null, 'settings', 'support', 'logs']);
    expect(NAV_ITEMS.map((i) => i.terminal)).toEqual(['[~]', '[#]', '[=]', '[?]', '>_']);
  });

  it.each([
    [null, 'servers', 'servers'],
    ['servers', 'servers', null],
    ['servers', null, null],
    ['servers', 'logs', 'logs'],
    [null, null, null],
  ] as const)('open %s, click %s → %s', (active, item, expected) => {
    expect(navTarget(active, item)).toBe(expected);
  });

  it('names the support entry with its unread state', () => {
    const support = NAV_ITEMS.find((i) => i.id === 'support')!;
    const settings = NAV_ITEMS.find((i) => i.id === 'settings')!;
    expect(navAccessibleName(support, { unread: 3, announcements_unread: 2 }, en)).toBe('Support, Unread messages: 3');
    expect(navAccessibleName(support, { unread: 0, announcements_unread: 2 }, en)).toBe('Support, Unread announcements');
    expect(navAccessibleName(support, null, en)).toBe('Support');
    expect(navAccessibleName(settings, { unread: 3 }, en)).toBe('Settings');
  });
});

describe('feature-status column', () => {
  const base = (over: Partial<IndicatorInput> = {}): IndicatorInput => ({
    connection: { status: 'connected', host: '127.0.0.1:9847', isRemote: false },
    status: st(),
    listen: null,
    dnsLeak: null,
    adBlocking: { preset: 'off' },
    rules: [],
    ...over,
  });
  const codes = (input: IndicatorInput) => statusIndicators(input, en).map((i) => i.code ?? i.id);

  it('shows nothing for an idle local daemon', () => {
    expect(statusIndicators(base(), en)).toEqual([]);
  });

  it('proxy-only: PXO with its tooltip, and no DNS indicator even when protection is active', () => {
    const list = statusIndicators(
      base({ status: st({ connected: true, tun_enabled: false }), dnsLeak: { active: true } }),
      en,
    );
    expect(list.map((i) => i.code)).toEqual(['PXO', 'FUL']);
    expect(list[0].tooltip).toBe('Capture mode: Proxy Only (active)');
    expect(list[0].sr).toBe(list[0].tooltip);
    expect(list[1].tooltip).toBe('Full tunnel');
  });

  it.each([
    ['tproxy', 'exclude_local_china', ['TPX', 'BYP', 'DNS'], 'Exclude local China'],
    ['tun', 'ai_routing', ['TUN', 'AIM', 'DNS'], 'AI routing'],
    ['tun', 'rocket_config', ['TUN', 'RKT', 'DNS'], 'Rocket config'],
    ['tun', 'something_new', ['TUN', 'DNS'], null],
  ])('capture %s with routing %s', (capture, routing, expected, routingText) => {
    const input = base({
      status: st({ connected: true, tun_enabled: true, capture_mode: capture, routing_mode: routing }),
      dnsLeak: { active: true },
    });
    expect(codes(input)).toEqual(expected);
    const routingItem = statusIndicators(input, en).find((i) => i.id === 'routing');
    expect(routingItem?.tooltip ?? null).toBe(routingText);
  });

  it.each([
    ['blocking while disconnected', st({ kill_switch_blocking: true }), 'Kill Switch: Internet access is blocked while the VPN is unavailable. Reconnect, or restore access without the VPN.'],
    ['enabled, connected with tun', st({ kill_switch_enabled: true, connected: true, tun_enabled: true }), 'Kill Switch'],
    ['enabled but disconnected', st({ kill_switch_enabled: true }), null],
    ['enabled, connected proxy-only', st({ kill_switch_enabled: true, connected: true, tun_enabled: false }), null],
  ])('kill switch %s', (_name, status, tooltip) => {
    const item = statusIndicators(base({ status }), en).find((i) => i.id === 'killswitch');
    expect(item?.tooltip ?? null).toBe(tooltip);
  });

  it('remote, router, remote control, ad blocking and rules in their order', () => {
    const list = statusIndicators(
      base({
        connection: { status: 'connected', host: '10.0.0.2:9847', isRemote: true },
        status: st({ connected: true, tun_enabled: true, router_active: true, routing_mode: undefined }),
        listen: { interface: 'eth0' },
        adBlocking: { preset: 'normal' },
        rules: [{ id: 1 }, { id: 2, children: [{}, {}, {}] }],
      }),
      en,
    );
    expect(list.map((i) => i.code ?? i.id)).toEqual(['remote', 'TUN', 'FUL', 'RTR', 'CTL', 'ADB', 'MAN']);
    const by = (id: string) => list.find((i) => i.id === id)!;
    expect(by('remote').tooltip).toBe('Remote: 10.0.0.2:9847');
    expect(by('remote').sr).toBe('Remote control: 10.0.0.2:9847');
    expect(by('router').sr).toBe('Router mode: active');
    expect(by('control').sr).toBe('Remote control: enabled');
    expect(by('adblock').tooltip).toBe('Ad blocking: Normal (recommended)');
    expect(by('rules').tooltip).toBe('5 manual routing rule(s) active');
    expect(by('rules').sr).toBe('Manual routing rules: 5 active');
  });

  it('hides the remote indicator unless connected, and remote control without an interface', () => {
    const input = base({
      connection: { status: 'unreachable', host: '10.0.0.2:9847', isRemote: true },
      listen: { interface: '' },
    });
    expect(codes(input)).toEqual([]);
  });

  it('counts rules with their children', () => {
    expect(ruleCount([])).toBe(0);
    expect(ruleCount([{}, { children: [] }, { children: [1, 2] }, null])).toBe(6);
  });
});
