// The lines the account category builds from the daemon's answers: the
// subscription's failures, the account's expiry and elite bandwidth, and the
// devices of the account.

import type { Translator } from '../../i18n';

export interface AccountUsage {
  expiry_date?: unknown;
  elite_bandwidth?: unknown;
  elite_bandwidth_used?: unknown;
}

export interface Device {
  device_id?: unknown;
  name?: unknown;
  is_current?: unknown;
  last_seen?: unknown;
  platform?: unknown;
  version?: unknown;
}

/** Error codes of a refused subscription update that have their own message. */
const SUBSCRIPTION_CODES: Readonly<Record<string, string>> = {
  subscription_rate_limited: 'sub.rateLimited',
  account_too_many_devices: 'sub.tooManyDevices',
};

const codeOf = (e: unknown): string | null => {
  const code = (e as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : null;
};

const messageOf = (e: unknown): string => {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return '';
};

/**
 * The error line after a failed subscription update. `isApiError` tells a
 * refusal of the daemon from any other failure.
 */
export function subscriptionErrorText(t: Translator, e: unknown, isApiError: boolean): string {
  const code = isApiError ? codeOf(e) : null;
  if (code !== null && Object.hasOwn(SUBSCRIPTION_CODES, code)) return t(SUBSCRIPTION_CODES[code]);
  const msg = messageOf(e);
  return msg !== '' ? t('sub.errConfirm', { msg }) : t('sub.errFailed');
}

/** The error line after a failed logout. */
export function logoutErrorText(t: Translator, e: unknown): string {
  const msg = messageOf(e);
  return msg !== '' ? t('sub.logoutFailed', { msg }) : t('sub.errFailed');
}

const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Share of the elite allowance used, in percent, kept within 0–100; 0 without an allowance. */
export function elitePercent(account: AccountUsage | null | undefined): number {
  const total = finite(account?.elite_bandwidth);
  const used = finite(account?.elite_bandwidth_used);
  if (total <= 0) return 0;
  return Math.min(100, Math.max(0, (used / total) * 100));
}

/** The percentage as the elite line shows it: one decimal, "0" without an allowance. */
export function elitePercentText(account: AccountUsage | null | undefined): string {
  if (finite(account?.elite_bandwidth) <= 0) return '0';
  return elitePercent(account).toFixed(1);
}

export function eliteLine(t: Translator, account: AccountUsage, formatBytes: (n: number) => string): string {
  return t('account.eliteBandwidth', {
    used: formatBytes(finite(account.elite_bandwidth_used)),
    total: formatBytes(finite(account.elite_bandwidth)),
    pct: elitePercentText(account),
  });
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * The subscription's end as a local date without time. A bare calendar date
 * is shown as that date (not moved by the time zone); any other text is
 * parsed by the platform; what it cannot parse is shown as it came.
 */
export function expiryText(expiry: unknown, locales?: string | string[]): string {
  if (typeof expiry !== 'string' || expiry === '') return '';
  const m = DATE_ONLY.exec(expiry);
  if (m) {
    const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
    if (!Number.isNaN(d.getTime())) return d.toLocaleDateString(locales, { timeZone: 'UTC' });
  }
  const d = new Date(expiry);
  return Number.isNaN(d.getTime()) ? expiry : d.toLocaleDateString(locales);
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export interface DeviceView {
  key: string;
  title: string;
  current: boolean;
  details: string;
  lastSeen: string;
}

/** One entry of the devices list. `language` is the application's language. */
export function deviceView(t: Translator, device: Device, language: string): DeviceView {
  const id = text(device.device_id);
  const name = text(device.name);
  const details = [text(device.platform), text(device.version)].filter((s) => s !== '').join(' · ');
  let date = t('devices.unknown');
  if (typeof device.last_seen === 'number' && Number.isFinite(device.last_seen)) {
    date = new Date(device.last_seen * 1000).toLocaleString(language);
  }
  return {
    key: id,
    title: name !== '' ? name : id,
    current: device.is_current === true,
    details,
    lastSeen: t('devices.lastSeen', { date }),
  };
}
