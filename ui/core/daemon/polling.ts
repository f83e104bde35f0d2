// The daemon's status, polled every 5 s while connected, and the
// state-revision listeners that a changed revision fires (the refetch of
// every loader is one of them: see loaders.ts).

import { derived, writable, type Readable } from 'svelte/store';
import { lateAnswerGuard } from '../../lib/latest';
import { getStatus, getVersion } from './api';
import { markUnreachable } from './connection';
import { cutTextMembers } from './texts';
import type { DaemonStatus, DaemonVersion } from './types';

export const initialStatus: DaemonStatus = {
  connected: false,
  recovering: false,
  server_id: null,
  server_name: null,
  last_server_id: null,
  last_server_name: null,
  uptime_secs: null,
  state_revision: 0,
  tun_enabled: false,
  capture_mode: 'tun',
  capture_pref: 'tun',
  capture_downgraded: false,
  tproxy_available: false,
  router_enabled: false,
  routing_rules_pending: false,
};

const nonEmpty = (v: unknown): v is string | number => v !== null && v !== undefined && v !== '';

export const status = writable<DaemonStatus>({ ...initialStatus });
/** The version of the daemon in use; null until it has loaded. */
export const version = writable<DaemonVersion | null>(null);
/** The server that a connect button offers. */
export const lastServerId = writable<string | null>(null);

/** The id of the server the VPN is connected to; null while not connected. */
export const connectedServerId: Readable<string | null> = derived(status, (s) =>
  s.connected === true && nonEmpty(s.server_id) ? String(s.server_id) : null,
);

/** Pacing of the poll; tests shorten it. */
export const pollingTiming = { intervalMs: 5_000 };

const FAILURE_LIMIT = 3;

let timer: ReturnType<typeof setInterval> | null = null;
let failures = 0;
let longOperations = 0;
let lastRevision = 0;
/** Status answers: one that comes after a later poll's, or after a stop, is dropped. */
const statusAnswers = lateAnswerGuard();
/** The version's answer belongs to the polling that asked for it. */
const versionAnswers = lateAnswerGuard();

type Listener = () => unknown;
const listeners = new Set<{ run: Listener }>();

function warnListener(error: unknown): void {
  console.warn('state-revision listener failed', error);
}

function startOnItsOwn(run: () => unknown): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch(warnListener);
  } catch (e) {
    warnListener(e);
  }
}

function fireListeners(): void {
  for (const entry of [...listeners]) startOnItsOwn(entry.run);
}

function applyStatus(answer: DaemonStatus): void {
  status.set(answer);
  if (answer.connected === true && nonEmpty(answer.server_id)) {
    lastServerId.set(String(answer.server_id));
  } else if (nonEmpty(answer.last_server_id)) {
    const last = String(answer.last_server_id);
    lastServerId.update((held) => held ?? last);
  }
  const revision = typeof answer.state_revision === 'number' ? answer.state_revision : 0;
  if (revision !== lastRevision) {
    lastRevision = revision;
    fireListeners();
  }
}

// The members of a status that the application reads, with the types it
// reads them as; absent members fall back to their initial values.
const FLAGS = [
  'recovering',
  'tun_enabled',
  'capture_downgraded',
  'tproxy_available',
  'router_enabled',
  'routing_rules_pending',
  'auto_server',
  'auto_fallback',
  'router_active',
  'kill_switch_enabled',
  'kill_switch_blocking',
] as const;
const TEXTS = ['capture_mode', 'capture_pref', 'auto_region', 'routing_mode'] as const;
const NAMES = ['server_name', 'last_server_name'] as const;
const IDS = ['server_id', 'last_server_id'] as const;
/** Members kept whole however long: a connect sends them back. */
const WHOLE = new Set<string>(IDS);

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * Whether a status answer has the shape the application reads: an object
 * with a boolean `connected`, and every other member it reads either absent
 * or of its type. Anything else is not a status.
 */
export function isDaemonStatus(value: unknown): value is DaemonStatus {
  if (!isObject(value) || typeof value.connected !== 'boolean') return false;
  const v = value;
  const optional = (key: string, ok: (x: unknown) => boolean) => v[key] === undefined || ok(v[key]);
  return (
    FLAGS.every((k) => optional(k, (x) => typeof x === 'boolean')) &&
    TEXTS.every((k) => optional(k, (x) => typeof x === 'string')) &&
    NAMES.every((k) => optional(k, (x) => x === null || typeof x === 'string')) &&
    IDS.every((k) => optional(k, (x) => x === null || typeof x === 'string' || isFiniteNumber(x))) &&
    optional('uptime_secs', (x) => x === null || isFiniteNumber(x)) &&
    optional('state_revision', isFiniteNumber) &&
    optional('clock', (x) => x === null || isObject(x))
  );
}

/** One status poll. Never fails. */
export async function pollStatus(): Promise<void> {
  const ticket = statusAnswers.begin();
  const longAtStart = longOperations > 0;
  let answer: DaemonStatus;
  try {
    const value: unknown = await getStatus();
    // A status the views cannot read is as good as no answer.
    if (!isDaemonStatus(value)) throw new TypeError('not a status');
    answer = cutTextMembers(value, WHOLE);
  } catch {
    if (!ticket.settle()) return;
    if (longAtStart || longOperations > 0) return;
    failures += 1;
    status.update((s) => ({ ...s, connected: false }));
    if (failures >= FAILURE_LIMIT) markUnreachable();
    return;
  }
  if (!ticket.settle()) return;
  failures = 0;
  applyStatus(answer);
}

export function startPolling(): void {
  stopPolling();
  failures = 0;
  lastRevision = 0;
  const ticket = versionAnswers.begin();
  void pollStatus();
  getVersion().then(
    (v) => {
      if (ticket.fresh()) version.set(v);
    },
    () => undefined,
  );
  timer = setInterval(() => void pollStatus(), pollingTiming.intervalMs);
}

export function stopPolling(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  versionAnswers.drop();
  statusAnswers.drop();
}

/**
 * Marks a long operation in flight: failed polls do not count until the
 * returned function is called (once is enough; more calls do nothing).
 */
export function beginLongOperation(): () => void {
  longOperations += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    longOperations -= 1;
  };
}

/** Runs `listener` whenever a poll brings a new state revision. */
export function onStateRevision(listener: Listener): () => void {
  const entry = { run: listener };
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}
