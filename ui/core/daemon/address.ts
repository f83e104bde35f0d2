// The daemon addresses a user types: which of them are sent at all. Both
// forms that connect to another daemon (the unreachable screen and the
// remote-control pane) check an address here before anything goes out.

/** The port of the daemon's API. */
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
