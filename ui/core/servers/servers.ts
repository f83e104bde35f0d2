// The model of the VPN servers: the daemon's list, the user's search, filter
// and sort order, and the latencies of the ping stream.

import { derived, get, writable, type Readable } from 'svelte/store';
import { lateAnswerGuard } from '../../lib/latest';
import type { DaemonServer, ServerListAnswer } from '../daemon/types';
import { getPingUrl, getServers } from '../daemon/api';
import { connectionState, daemonAuthHeaders, daemonBaseUrl } from '../daemon/connection';
import { readEventStream } from '../daemon/eventStream';
import { cutTextMembers } from '../daemon/texts';
import { countryName } from './format';

export type Server = DaemonServer;
export type ServerList = ServerListAnswer;

export interface PingEvent {
  server_id: string;
  latency_ms: number | null;
}

export type SortOrder = 'default' | 'name' | 'ping' | 'type';

/** Server id → latency in ms, or null for a failed measurement. */
export type PingResults = ReadonlyMap<string, number | null>;

export interface ServerPrefs {
  sortOrder: string;
  countries: string[];
}

export const FAVORITES = 'favorites';
export const SERVER_PREFS_KEY = 'qel_prefs';

export const servers = writable<Server[]>([]);
export const lastRefresh = writable<number | null>(null);
export const pingResults = writable<PingResults>(new Map());
export const pingInFlight = writable<boolean>(false);
export const searchQuery = writable<string>('');
export const selectedCountries = writable<ReadonlySet<string>>(new Set());
/** One of the SortOrder values; a stored unknown order is kept and sorts nothing. */
export const sortOrder = writable<string>('default');
export const scrollToServerId = writable<string | null>(null);

export const visibleServers: Readable<Server[]> = derived(servers, (list) => list);

export const hasServers: Readable<boolean> = derived(visibleServers, (list) => list.length > 0);

// Made once the first server list is in (or on first use): a collator loads
// the language's collation data, which takes longer than the rest of the
// start-up script's set-up together, so it is kept out of the start-up and
// of the first sort alike.
let collatorInstance: Intl.Collator | null = null;
const collator = (): Intl.Collator => (collatorInstance ??= new Intl.Collator());
function warmCollator(): void {
  if (!collatorInstance) setTimeout(collator, 0);
}

export const availableCountries: Readable<string[]> = derived(visibleServers, (list) => {
  const codes = new Set<string>();
  for (const s of list) if (typeof s.country === 'string' && s.country !== '') codes.add(s.country);
  return [...codes].sort((a, b) => collator().compare(countryName(a), countryName(b)));
});

function text(v: unknown): string {
  return typeof v === 'string' ? v : v == null ? '' : String(v);
}

function typeGroup(s: Server): number {
  if (s.is_home_node) return 0;
  if (s.is_elite) return 1;
  if (s.download_limit) return 3;
  return 2;
}

function pingRank(pings: PingResults, id: string): [number, number] {
  if (!pings.has(id)) return [2, 0];
  const ms = pings.get(id);
  if (typeof ms === 'number' && Number.isFinite(ms)) return [0, ms];
  return [1, 0];
}

/** Orders a list; "default" (and any unknown order) keeps the daemon's order. The sort is stable. */
export function sortServers(list: Server[], order: string, pings: PingResults): Server[] {
  switch (order) {
    case 'name':
      return [...list].sort((a, b) => collator().compare(text(a.name), text(b.name)));
    case 'ping':
      return [...list].sort((a, b) => {
        const [ga, va] = pingRank(pings, text(a.id));
        const [gb, vb] = pingRank(pings, text(b.id));
        return ga !== gb ? ga - gb : va - vb;
      });
    case 'type':
      return [...list].sort((a, b) => typeGroup(a) - typeGroup(b));
    default:
      return list;
  }
}

/** The filter and search of the servers panel, then the sort order. */
export function filterServers(
  list: Server[],
  query: string,
  countries: ReadonlySet<string>,
  order: string,
  pings: PingResults,
): Server[] {
  const q = query.toLowerCase();
  const favoritesOnly = countries.has(FAVORITES);
  const kept = list.filter((s) => {
    if (favoritesOnly) {
      if (s.is_favorite !== true) return false;
    } else if (countries.size > 0 && !countries.has(text(s.country))) {
      return false;
    }
    if (q === '') return true;
    return `${text(s.name).toLowerCase()} ${text(s.id).toLowerCase()}`.includes(q);
  });
  return sortServers(kept, order, pings);
}

export const filteredServers: Readable<Server[]> = derived(
  [visibleServers, searchQuery, selectedCountries, sortOrder, pingResults],
  ([$list, $query, $countries, $order, $pings]) => filterServers($list, $query, $countries, $order, $pings),
);

// ---- loading -------------------------------------------------------------

const listAnswers = lateAnswerGuard(daemonBaseUrl);
/** A server's members kept whole however long: requests carry its id. */
const SERVER_WHOLE = new Set(['id']);

/** The newest load of the server list failed (no answer, or not a list); the next poll tries again. */
export const serverListFailed = writable<boolean>(false);
/** A load of the server list is on its way. */
export const serverListLoading = writable<boolean>(false);
let loadsInFlight = 0;

/**
 * Loads the server list. Only the newest answer for the host in use is
 * applied; failures keep the list as it is and mark `serverListFailed`.
 * Never rejects.
 */
export async function loadServers(): Promise<void> {
  const ticket = listAnswers.begin();
  loadsInFlight += 1;
  serverListLoading.set(true);
  let answer: unknown;
  try {
    answer = await getServers();
  } catch {
    answer = undefined;
  } finally {
    loadsInFlight -= 1;
    if (loadsInFlight === 0) serverListLoading.set(false);
  }
  if (!ticket.fresh()) return;
  const list = answer !== null && typeof answer === 'object' ? (answer as Partial<ServerList>) : null;
  if (!list || !Array.isArray(list.servers)) {
    if (ticket.settle()) serverListFailed.set(true);
    return;
  }
  ticket.settle();
  serverListFailed.set(false);
  flushPings();
  servers.set(
    list.servers
      .filter((s): s is Server => s !== null && typeof s === 'object' && !Array.isArray(s))
      .map((s) => cutTextMembers(s, SERVER_WHOLE)),
  );
  warmCollator();
  lastRefresh.set(typeof list.last_refresh === 'number' ? list.last_refresh : null);
  const daemonPings = list.pings;
  if (daemonPings !== null && typeof daemonPings === 'object') {
    const merged = new Map<string, number | null>();
    for (const [id, ms] of Object.entries(daemonPings)) {
      merged.set(id, typeof ms === 'number' && Number.isFinite(ms) ? ms : null);
    }
    for (const [id, ms] of get(pingResults)) merged.set(id, ms);
    pingResults.set(merged);
  }
}

/** Loads the server list again when the last load failed and none is on its way. */
export function retryFailedServerList(): void {
  if (get(serverListFailed) && loadsInFlight === 0) void loadServers();
}

// ---- preferences ---------------------------------------------------------

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Applies the stored sort order and filter; missing or broken content changes nothing. */
export function loadServerPrefs(): void {
  let raw: string | null;
  try {
    raw = storage()?.getItem(SERVER_PREFS_KEY) ?? null;
  } catch {
    return;
  }
  if (raw === null) return;
  let prefs: unknown;
  try {
    prefs = JSON.parse(raw);
  } catch {
    return;
  }
  if (prefs === null || typeof prefs !== 'object') return;
  const { sortOrder: order, countries } = prefs as Partial<Record<keyof ServerPrefs, unknown>>;
  if (typeof order === 'string' && order !== '') sortOrder.set(order);
  if (Array.isArray(countries)) {
    selectedCountries.set(new Set(countries.filter((c): c is string => typeof c === 'string')));
  }
}

export function saveServerPrefs(): void {
  const prefs: ServerPrefs = { sortOrder: get(sortOrder), countries: [...get(selectedCountries)] };
  try {
    storage()?.setItem(SERVER_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // storage full or unavailable: the choice lasts for this run
  }
}

// ---- ping stream ---------------------------------------------------------

/** Timing of the ping stream; tests shorten it. */
export const pingStreamTiming = {
  /** A stream that never says "done" is closed after this long. */
  limitMs: 120_000,
  /** Results are applied in batches, so a sorted list does not reorder per event. */
  batchMs: 100,
};

let pending = new Map<string, number | null>();
let batchTimer: ReturnType<typeof setTimeout> | null = null;
let stopStream: (() => void) | null = null;

function flushPings(): void {
  if (batchTimer !== null) {
    clearTimeout(batchTimer);
    batchTimer = null;
  }
  if (pending.size === 0) return;
  const next = new Map(get(pingResults));
  for (const [id, ms] of pending) next.set(id, ms);
  pending = new Map();
  pingResults.set(next);
}

function queuePing(id: string, ms: number | null): void {
  pending.set(id, ms);
  if (batchTimer === null) batchTimer = setTimeout(flushPings, pingStreamTiming.batchMs);
}

function parsePing(data: string): PingEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const { server_id, latency_ms } = value as Record<string, unknown>;
  if (typeof server_id !== 'string') return null;
  if (latency_ms === null) return { server_id, latency_ms: null };
  if (typeof latency_ms === 'number' && Number.isFinite(latency_ms)) return { server_id, latency_ms };
  return null;
}

/**
 * Measures every server: opens the daemon's ping event stream (with the
 * same credentials as every other call) and fills `pingResults` as answers
 * come. Does nothing while a stream is open. Resolves when the stream ends.
 */
export function pingAllServers(): Promise<void> {
  if (get(pingInFlight)) return Promise.resolve();
  pingInFlight.set(true);
  pending = new Map();
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = null;
  pingResults.set(new Map());

  const controller = new AbortController();
  const host = get(connectionState).host;
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    clearTimeout(limit);
    unsubscribeHost();
    controller.abort();
    flushPings();
    stopStream = null;
    pingInFlight.set(false);
  };
  const limit = setTimeout(end, pingStreamTiming.limitMs);
  const unsubscribeHost = connectionState.subscribe((state) => {
    if (state.host !== host) queueMicrotask(end);
  });
  stopStream = end;

  const run = async () => {
    const response = await fetch(getPingUrl(), {
      headers: daemonAuthHeaders(),
      signal: controller.signal,
      cache: 'no-store',
    });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      return;
    }
    await readEventStream(response, (e) => {
      if (ended) return;
      if (e.event === 'ping') {
        const ping = parsePing(e.data);
        if (ping) queuePing(ping.server_id, ping.latency_ms);
      } else if (e.event === 'done') {
        end();
      }
    });
  };
  return run().then(end, end);
}

/** Closes an open ping stream (the results so far stay). */
export function stopPingStream(): void {
  stopStream?.();
}
