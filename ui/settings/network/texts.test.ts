import { describe, expect, it } from 'vitest';
import { translateIn, type Translator } from '../../i18n';
import { DaemonApiError, DaemonTransportError } from '../../core/daemon/errors';
import { clockView, dnsStatusLine, dnsWarning, errorText, homeNodeLines, lanProxyLine, type SessionStatus } from './texts';

const t: Translator = (key, params) => translateIn('en', key, params);

const captured: SessionStatus = { connected: true, recovering: false, tun_enabled: true };

describe('DNS leak protection', () => {
  it.each([
    ['not loaded', null, captured, null, null],
    ['active with two servers', { enabled: true, active: true, servers: ['10.0.0.1', 'fd00::1'] }, captured,
      'Active — DNS forced to 10.0.0.1, fd00::1', null],
    ['enabled but failed to apply', { enabled: true, active: false, servers: [] }, captured,
      'Enabled, but it failed to apply — your DNS is NOT protected right now. Toggle it off and on to retry.',
      'DNS leak protection is enabled but inactive. Lookups may bypass QEL. Check Settings → Network.'],
    ['off while captured', { enabled: false, active: false }, captured, null,
      'DNS leak protection is off. Lookups may bypass QEL and return incorrect addresses. Enable it in Settings → Network.'],
    ['enabled, disconnected', { enabled: true, active: false }, { ...captured, connected: false },
      'Enabled — engages automatically while TUN is on.', null],
    ['enabled, proxy only', { enabled: true, active: false }, { ...captured, tun_enabled: false },
      'Enabled — engages automatically while TUN is on.', null],
    ['off while recovering', { enabled: false, active: false }, { ...captured, recovering: true }, null, null],
    ['active missing is not false', { enabled: false }, captured, null, null],
  ] as const)('%s', (_name, dns, status, line, warning) => {
    expect(dnsStatusLine(t, dns, status)).toBe(line);
    expect(dnsWarning(t, dns, status)).toBe(warning);
  });
});

describe('clock check', () => {
  it.each([
    ['ahead', { state: 'warning', offset_seconds: -42 }, true, 'The daemon computer’s clock appears 42 seconds ahead.'],
    ['behind', { state: 'warning', offset_seconds: 42 }, true, 'The daemon computer’s clock appears 42 seconds behind.'],
    ['warning without an offset', { state: 'warning' }, true, 'The daemon computer’s clock appears 0 seconds ahead.'],
    ['ok', { state: 'ok', offset_seconds: 0.4 }, false, 'Computer time is close to network time.'],
    ['could not tell', { state: 'unavailable', offset_seconds: null }, false, 'Unable to check computer time.'],
    ['no clock at all', undefined, false, 'Unable to check computer time.'],
  ] as const)('%s', (_name, clock, warning, message) => {
    expect(clockView(t, clock)).toEqual({ warning, message });
  });

  it('names the failure of a recheck', () => {
    expect(errorText(new DaemonTransportError(true))).toBe('DaemonTransportError: Daemon unreachable');
    expect(errorText(new DaemonApiError('busy', 503, null))).toBe('DaemonApiError: busy');
  });
});

describe('LAN proxy and home node', () => {
  it.each([
    ['both addresses', { enabled: true, socks_addr: '192.168.1.2:1080', http_addr: '192.168.1.2:1081' },
      'LAN clients: SOCKS 192.168.1.2:1080 · HTTP 192.168.1.2:1081'],
    ['no HTTP address', { enabled: true, socks_addr: '192.168.1.2:1080', http_addr: null }, 'LAN clients: SOCKS 192.168.1.2:1080 · HTTP —'],
    ['no SOCKS address', { enabled: true, socks_addr: null, http_addr: '192.168.1.2:1081' }, null],
    ['off', { enabled: false, socks_addr: '192.168.1.2:1080' }, null],
    ['an address that looks like a placeholder stays as it is', { enabled: true, socks_addr: '{http}<b>', http_addr: '$&' },
      'LAN clients: SOCKS {http}<b> · HTTP $&'],
  ] as const)('%s', (_name, lan, line) => {
    expect(lanProxyLine(t, lan)).toBe(line);
  });

  const running = { enabled: true, running: true, port: 52731, external_ip: '203.0.113.7', lan_subnets: [], message: null };
  it.each([
    ['running, IPv6 only', { ...running, reachable: 'ipv6_only' },
      ['Sharing on TCP port 52731 · external address 203.0.113.7 · reachable over IPv6 only']],
    ['running, pending, no port or address', { ...running, port: null, external_ip: null, reachable: 'pending' },
      ['Sharing on TCP port — · external address — · checking reachability…']],
    ['unknown reachability', { ...running, reachable: 'maybe' }, ['Sharing on TCP port 52731 · external address 203.0.113.7']],
    ['reachability named like a prototype member', { ...running, reachable: 'toString' }, ['Sharing on TCP port 52731 · external address 203.0.113.7']],
    ['not running, with subnets and a message', { enabled: true, running: false, lan_subnets: ['192.168.1.0/24', '10.0.0.0/8'], message: 'Port in use' },
      ['Share server is not running — check the log for [home] lines.', 'Home networks reachable through it: 192.168.1.0/24, 10.0.0.0/8', 'Port in use']],
    ['off, even with a message', { enabled: false, running: true, message: 'hello' }, []],
    ['not loaded', null, []],
  ] as const)('%s', (_name, home, lines) => {
    expect(homeNodeLines(t, home)).toEqual(lines);
  });
});
