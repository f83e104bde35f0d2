// The address the remote-control form suggests from the default gateway.

import { DAEMON_PORT } from '../core/daemon/address';

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const IPV6 = /^[0-9a-f:.]+$/i;

/** A whole IPv6 address in text form (no zone), as the URL parser reads it. */
function isIpv6(text: string): boolean {
  if (!text.includes(':') || !IPV6.test(text)) return false;
  try {
    return new URL(`http://[${text}]/`).hostname !== '[::]';
  } catch {
    return false;
  }
}

/**
 * "gateway:9847" for an IPv4 gateway, "[gateway]:9847" for an IPv6 one;
 * null for anything that is not a plain address (no answer, a zone suffix,
 * the unspecified address).
 */
export function suggestedAddress(gateway: unknown): string | null {
  if (typeof gateway !== 'string') return null;
  const m = IPV4.exec(gateway);
  if (m) {
    const usable = m.slice(1).every((part) => Number(part) <= 255) && gateway !== '0.0.0.0';
    return usable ? `${gateway}:${DAEMON_PORT}` : null;
  }
  if (isIpv6(gateway)) return `[${gateway}]:${DAEMON_PORT}`;
  return null;
}
