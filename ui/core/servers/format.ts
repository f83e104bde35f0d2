// Small text helpers shared by the home view, the servers panel, the sidebar,
// the account pane and the outbounds view. Their texts are fixed English.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

function isNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** "1.5 KB": one decimal, units of 1024, "0 B" for anything that is not a positive number. */
export function formatBytes(n: number | null | undefined): string {
  if (!isNumber(n) || n <= 0) return '0 B';
  let k = Math.floor(Math.log(n) / Math.log(1024));
  k = Math.min(4, Math.max(0, k));
  // The logarithm may land a hair below or above a whole power of 1024;
  // settle the unit on the exact powers.
  while (k < 4 && n >= 1024 ** (k + 1)) k++;
  while (k > 0 && n < 1024 ** k) k--;
  return `${(n / 1024 ** k).toFixed(1)} ${BYTE_UNITS[k]}`;
}

/** "just now", "5m ago", "3h ago", "2d ago" or "never" for a Unix time in seconds. */
export function formatRelativeTime(t: number | null | undefined, nowMs: number = Date.now()): string {
  if (!isNumber(t) || t === 0) return 'never';
  const d = Math.floor(nowMs / 1000) - t;
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  return `${Math.floor(d / 86400)}d ago`;
}

/** "<1m", "7m", "2h 5m", or "--" when there is no duration. */
export function formatUptime(s: number | null | undefined): string {
  if (!isNumber(s)) return '--';
  const secs = Math.max(0, s);
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs - h * 3600) / 60);
  if (h === 0 && m === 0) return '<1m';
  if (h === 0) return `${m}m`;
  return `${h}h ${m}m`;
}

let regionNames: Intl.DisplayNames | null | undefined;

function regionNamesInEnglish(): Intl.DisplayNames | null {
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' });
    } catch {
      regionNames = null;
    }
  }
  return regionNames;
}

const countryNameCache = new Map<string, string>();

/** English name of a two-letter region code ("Japan" for JP); the code itself when unknown. */
export function countryName(code: string | null | undefined): string {
  const text = typeof code === 'string' ? code : '';
  if (text === '') return '';
  const cached = countryNameCache.get(text);
  if (cached !== undefined) return cached;
  let name = text;
  try {
    const found = regionNamesInEnglish()?.of(text.toUpperCase());
    if (typeof found === 'string' && found !== '') name = found;
  } catch {
    // malformed code: keep the code
  }
  countryNameCache.set(text, name);
  return name;
}

export type RoutingModeKey = 'mode.china' | 'mode.ai' | 'mode.rocket' | 'mode.full';

export function routingModeKey(mode: string | null | undefined): RoutingModeKey {
  switch (mode) {
    case 'exclude_local_china':
      return 'mode.china';
    case 'ai_routing':
      return 'mode.ai';
    case 'rocket_config':
      return 'mode.rocket';
    default:
      return 'mode.full';
  }
}

export type PingClass = 'ping-good' | 'ping-ok' | 'ping-bad' | 'ping-fail';

export function pingClass(ms: number | null | undefined): PingClass {
  if (!isNumber(ms)) return 'ping-fail';
  if (ms < 180) return 'ping-good';
  if (ms < 400) return 'ping-ok';
  return 'ping-bad';
}

/** True for the daemon's failure of a server location whose local proxy never came up. */
export function isLocationUnavailable(err: unknown): boolean {
  let text: string;
  if (err instanceof Error) text = err.message;
  else if (err !== null && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string')
    text = (err as { message: string }).message;
  else text = String(err);
  return text.includes('Proxy at ') && text.includes('not ready after');
}

export type InitialPanel = 'settings' | 'servers' | null;

/** The panel that opens by itself once the daemon is connected. */
export function initialPanel(
  subscriptionUrl: string | null | undefined,
  hasServers: boolean,
  connected: boolean,
  lastServerId: string | null | undefined,
): InitialPanel {
  if (!subscriptionUrl) return 'settings';
  if (hasServers && !connected && !lastServerId) return 'servers';
  return null;
}
