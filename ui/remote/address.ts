// Rules of the remote-control form that do not need the page: which typed
// addresses are sent at all, and the address suggested from the default
// gateway.

export const DAEMON_PORT = 9847;

/**
 * The trimmed address when it can name a daemon, else null. An address with
 * user information, a path, a query, a fragment or a blank inside would make
 * the request go somewhere other than the host the user sees.
 */
export function usableAddress(typed: string): string | null {
  const host = typed.trim();
  if (host === '' || /[@/?#\\\s]/.test(host)) return null;
  return host;
}

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const IPV6 = /^[0-9a-f:.]+$/i;

/**
 * "gateway:9847" for an IPv4 gateway, "[gateway]:9847" for an IPv6 one;
 * null for anything that is not a plain address (no answer, a zone suffix).
 */
export function suggestedAddress(gateway: unknown): string | null {
  if (typeof gateway !== 'string') return null;
  const m = IPV4.exec(gateway);
  if (m) return m.slice(1).every((part) => Number(part) <= 255) ? `${gateway}:${DAEMON_PORT}` : null;
  if (gateway.includes(':') && IPV6.test(gateway)) return `[${gateway}]:${DAEMON_PORT}`;
  return null;
}
