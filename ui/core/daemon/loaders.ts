// Every loader of the daemon's state, and when it runs: on connecting to a
// daemon (again after it was unreachable, and on connecting to another
// host), on connecting to a host other than the one loaded last (before the
// connect loaders), and on each new state revision that a status poll brings.
//
// A feature registers its loader under a name; the order below says where it
// runs. Nothing is awaited: each loader starts on its own and keeps its
// stores when it fails.

import { onStateRevision, startPolling, stopPolling, version } from './polling';
import {
  loadAccount,
  loadAdBlocking,
  loadAiRouting,
  loadDnsLeak,
  loadHomeServer,
  loadLanProxy,
  loadListen,
  loadRocketConfigs,
  loadRouter,
  loadRoutingMode,
  loadSettings,
} from './stores';

export type LoaderTrigger = 'connect' | 'host' | 'revision';

export type LoaderName =
  | 'forgetVersion'
  | 'startPolling'
  | 'startStateRefetch'
  | 'loadServerPrefs'
  | 'loadServers'
  | 'loadSettings'
  | 'loadAccount'
  | 'loadListen'
  | 'loadRouter'
  | 'loadRulesPage'
  | 'loadDnsLeak'
  | 'loadLanProxy'
  | 'loadHomeServer'
  | 'loadAiRouting'
  | 'loadRoutingMode'
  | 'loadRocketConfigs'
  | 'loadAdBlocking'
  | 'loadUserLocation'
  | 'refreshSupport'
  | 'refreshLocalUpdate'
  | 'refreshDevices'
  | 'refreshDriverRepair';

export interface LoaderSlot {
  name: LoaderName;
  on: LoaderTrigger;
}

/**
 * The order in which loaders start, per trigger. A registered loader whose
 * name has no place here for a trigger it asks for starts after the listed
 * ones, in the order of registration.
 */
export const LOADER_ORDER: readonly LoaderSlot[] = Object.freeze([
  // connecting
  { name: 'loadServerPrefs', on: 'connect' },
  { name: 'startStateRefetch', on: 'connect' },
  { name: 'startPolling', on: 'connect' },
  { name: 'loadServers', on: 'connect' },
  { name: 'loadSettings', on: 'connect' },
  { name: 'loadAccount', on: 'connect' },
  { name: 'loadListen', on: 'connect' },
  { name: 'loadRulesPage', on: 'connect' },
  { name: 'loadDnsLeak', on: 'connect' },
  { name: 'loadAiRouting', on: 'connect' },
  { name: 'loadAdBlocking', on: 'connect' },
  { name: 'loadUserLocation', on: 'connect' },
  { name: 'refreshSupport', on: 'connect' },
  // a new state revision
  { name: 'refreshLocalUpdate', on: 'revision' },
  { name: 'refreshDevices', on: 'revision' },
  { name: 'refreshSupport', on: 'revision' },
  { name: 'loadServers', on: 'revision' },
  { name: 'loadSettings', on: 'revision' },
  { name: 'loadAccount', on: 'revision' },
  { name: 'loadListen', on: 'revision' },
  { name: 'loadRouter', on: 'revision' },
  { name: 'loadRulesPage', on: 'revision' },
  { name: 'loadDnsLeak', on: 'revision' },
  { name: 'loadLanProxy', on: 'revision' },
  { name: 'loadHomeServer', on: 'revision' },
  { name: 'loadAiRouting', on: 'revision' },
  { name: 'loadRoutingMode', on: 'revision' },
  { name: 'loadRocketConfigs', on: 'revision' },
  { name: 'loadAdBlocking', on: 'revision' },
  { name: 'refreshDriverRepair', on: 'revision' },
] satisfies LoaderSlot[]);

export interface Loader {
  name: LoaderName;
  /** When it runs. */
  on: readonly LoaderTrigger[];
  run: () => unknown;
  /** Consulted each time; the loader is skipped while it says false. */
  when?: () => boolean;
}

const registry = new Map<LoaderName, Loader>();

/**
 * Registers a loader. Registering a name again replaces the former loader.
 * Returns a function that removes it.
 */
export function registerLoader(loader: Loader): () => void {
  const entry: Loader = { ...loader, on: [...loader.on] };
  registry.delete(entry.name); // a replaced loader goes to the end of the unlisted ones
  registry.set(entry.name, entry);
  return () => {
    if (registry.get(entry.name) === entry) registry.delete(entry.name);
  };
}

function warn(error: unknown): void {
  console.warn('load failed', error);
}

function startOnItsOwn(loader: Loader): void {
  try {
    if (loader.when && !loader.when()) return;
    const result = loader.run();
    if (result instanceof Promise) result.catch(warn);
  } catch (e) {
    warn(e);
  }
}

/** The registered loaders of `trigger` in the order they start. */
export function loadersOf(trigger: LoaderTrigger): Loader[] {
  const placed = new Set<LoaderName>();
  const out: Loader[] = [];
  for (const slot of LOADER_ORDER) {
    if (slot.on !== trigger) continue;
    placed.add(slot.name);
    const loader = registry.get(slot.name);
    if (loader && loader.on.includes(trigger)) out.push(loader);
  }
  for (const loader of registry.values()) {
    if (!placed.has(loader.name) && loader.on.includes(trigger)) out.push(loader);
  }
  return out;
}

/**
 * Runs the loader registered under `name` now, whatever its triggers, for a
 * feature that changed what another feature shows. Resolves when it has
 * settled; a missing loader, or one that fails, is a no-op (the failure is
 * logged).
 */
export async function runLoader(name: LoaderName): Promise<void> {
  const loader = registry.get(name);
  if (!loader) return;
  try {
    await loader.run();
  } catch (e) {
    warn(e);
  }
}

/** Starts every loader of `trigger` in order, without waiting for any of them. */
export function runLoaders(trigger: LoaderTrigger): void {
  for (const loader of loadersOf(trigger)) startOnItsOwn(loader);
}

// ---- the state-revision refetch --------------------------------------------

let unregisterRefetch: (() => void) | null = null;

/** Refetches on each new state revision (once, however often it is called). */
export function startStateRefetch(): void {
  if (unregisterRefetch === null) unregisterRefetch = onStateRevision(() => runLoaders('revision'));
}

export function stopStateRefetch(): void {
  unregisterRefetch?.();
  unregisterRefetch = null;
}

// ---- following the connection ------------------------------------------------

let loadedHost: string | null = null;

/** Loads everything from the daemon at `host`; after another host, its host-change loaders first. */
export function startLoading(host: string): void {
  if (loadedHost !== null && loadedHost !== host) runLoaders('host');
  loadedHost = host;
  runLoaders('connect');
}

/** Stops the status polls and the refetch; the stores keep what they hold. */
export function stopLoading(): void {
  stopPolling();
  stopStateRefetch();
}

// ---- the daemon's own loaders ---------------------------------------------------

const both: readonly LoaderTrigger[] = ['connect', 'revision'];
const own: Loader[] = [
  // The version shown belongs to the daemon it came from; another host's comes with its polls.
  { name: 'forgetVersion', on: ['host'], run: () => version.set(null) },
  { name: 'startStateRefetch', on: ['connect'], run: startStateRefetch },
  { name: 'startPolling', on: ['connect'], run: startPolling },
  { name: 'loadSettings', on: both, run: loadSettings },
  { name: 'loadAccount', on: both, run: loadAccount },
  { name: 'loadListen', on: both, run: loadListen },
  { name: 'loadRouter', on: ['revision'], run: loadRouter },
  { name: 'loadDnsLeak', on: both, run: loadDnsLeak },
  { name: 'loadLanProxy', on: ['revision'], run: loadLanProxy },
  { name: 'loadHomeServer', on: ['revision'], run: loadHomeServer },
  { name: 'loadAiRouting', on: both, run: loadAiRouting },
  { name: 'loadRoutingMode', on: ['revision'], run: loadRoutingMode },
  { name: 'loadRocketConfigs', on: ['revision'], run: loadRocketConfigs },
  { name: 'loadAdBlocking', on: both, run: loadAdBlocking },
];
for (const loader of own) registerLoader(loader);
