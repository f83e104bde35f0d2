// State that several features share, each store with its loader. Loaders
// never fail: a failed load keeps the store's previous value, and an answer
// is applied only when no newer load of the same loader has settled
// (`latestOnly`, ui/lib/latest.ts).

import { writable } from 'svelte/store';
import { latestOnly } from '../../lib/latest';
import {
  DaemonApiError,
  getAccount,
  getAdBlocking,
  getAiRouting,
  getDnsLeak,
  getHomeServer,
  getInterfaces,
  getLanProxy,
  getListen,
  getRocketConfigs,
  getRouter,
  getRoutingMode,
  getSettings,
} from './api';
import type {
  Account,
  AdBlockingState,
  AiRoutingState,
  DnsLeakState,
  HomeServerState,
  LanProxyState,
  ListenSettings,
  NetworkInterface,
  RocketConfig,
  RoutingRule,
  RouterState,
  Settings,
} from './types';

export const settings = writable<Settings | null>(null);
export const account = writable<Account | null>(null);
export const listen = writable<ListenSettings | null>(null);
export const interfaces = writable<NetworkInterface[]>([]);
export const router = writable<RouterState | null>(null);
/** One page of manual routing rules; the rules feature loads it. */
export const manualRoutingRules = writable<RoutingRule[]>([]);
export const manualRoutingRulesPending = writable<boolean>(false);
export const dnsLeak = writable<DnsLeakState | null>(null);
export const lanProxy = writable<LanProxyState | null>(null);
export const homeServer = writable<HomeServerState | null>(null);
export const aiRouting = writable<AiRoutingState | null>(null);
export const routingMode = writable<string>('full_tunnel');
export const rocketConfigs = writable<RocketConfig[]>([]);
export const activeRocketConfigId = writable<string | null>(null);
export const adBlocking = writable<AdBlockingState>({ preset: 'off', domains: 0, fetched_at: 0 });

const listOf = <T>(value: unknown): T[] | null => (Array.isArray(value) ? (value as T[]) : null);

export const loadSettings = latestOnly(getSettings, (v) => settings.set(v));

export const loadAccount = latestOnly(
  getAccount,
  (v) => account.set(v),
  (e) => {
    if (e instanceof DaemonApiError && e.status === 404) account.set(null);
  },
);

export const loadListen = latestOnly(
  () => Promise.all([getListen(), getInterfaces()]),
  ([l, i]) => {
    const list = listOf<NetworkInterface>(i?.interfaces);
    if (list === null) return;
    listen.set(l);
    interfaces.set(list);
  },
);

export const loadRouter = latestOnly(
  () => Promise.all([getRouter(), getInterfaces()]),
  ([r, i]) => {
    const list = listOf<NetworkInterface>(i?.interfaces);
    if (list === null) return;
    router.set(r);
    interfaces.set(list);
  },
);

export const loadDnsLeak = latestOnly(getDnsLeak, (v) => dnsLeak.set(v));
export const loadLanProxy = latestOnly(getLanProxy, (v) => lanProxy.set(v));
export const loadHomeServer = latestOnly(getHomeServer, (v) => homeServer.set(v));
export const loadAiRouting = latestOnly(getAiRouting, (v) => aiRouting.set(v));

export const loadRoutingMode = latestOnly(getRoutingMode, (v) => {
  if (typeof v?.mode === 'string') routingMode.set(v.mode);
});

export const loadRocketConfigs = latestOnly(getRocketConfigs, (v) => {
  const configs = listOf<RocketConfig>(v?.configs);
  if (configs === null) return;
  rocketConfigs.set(configs);
  activeRocketConfigId.set(v.active_id ?? null);
});

export const loadAdBlocking = latestOnly(getAdBlocking, (v) => adBlocking.set(v));

export { latestOnly };
