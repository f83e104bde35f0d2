// The daemon API client: every call to the daemon goes through `request`,
// which takes host and credentials from the connection state at the moment
// of the call.

import { get } from 'svelte/store';
import { connectionState } from './connection';
import { DaemonApiError, DaemonTransportError } from './errors';
import { jsonBody } from './body';
import { basicAuthorization, timedFetch } from './http';
import { cutText } from './texts';
import type {
  AdBlockingPrepared,
  AdBlockingState,
  AiActivity,
  AiMetrics,
  AutoSettings,
  BulkRules,
  ClockAnswer,
  ConnectAnswer,
  DaemonAck,
  DeviceList,
  DriverRepairReport,
  LearnedRoute,
  LocationAnswer,
  LogsAnswer,
  OutboundsAnswer,
  PublicIp,
  RoutingRule,
  RoutingRuleInput,
  RulesPage,
  ServerListAnswer,
  TrafficAnswer,
  AiRoutingState,
  DaemonStatus,
  DaemonVersion,
  DnsLeakState,
  HomeServerState,
  InterfaceList,
  LanProxyState,
  ListenSettings,
  RocketConfigList,
  RouterState,
  RoutingModeAnswer,
  RoutingRulesQuery,
  Settings,
  Account,
} from './types';

export { DaemonApiError, DaemonTransportError } from './errors';

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

/** Timeouts and recovery pacing in milliseconds; tests shorten them. */
export const apiTiming = {
  normal: 10_000,
  change: 60_000,
  download: 300_000,
  statusRead: 3_000,
  recoveryGap: 1_000,
};

const CONNECT_READS = 15;
const CONNECT_AUTO_READS = 45;

/** A body that is not JSON, or an error body, as the daemon's text. */
interface WrappedText {
  error: string;
}

function withoutHeader(headers: Record<string, string>, name: string): void {
  for (const key of Object.keys(headers)) {
    if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
  }
}

const INVALID_JSON = Symbol('invalid json');

async function request<T>(
  method: HttpMethod,
  path: string,
  body?: unknown,
  timeoutMs: number = apiTiming.normal,
  extraHeaders: Record<string, string> = {},
): Promise<T> {
  const { host, username, password } = get(connectionState);
  const url = `http://${host}${path}`;

  const headers: Record<string, string> = {};
  if (username && password) headers.Authorization = basicAuthorization(username, password);
  for (const [name, value] of Object.entries(extraHeaders)) {
    withoutHeader(headers, name);
    headers[name] = value;
  }
  const init: RequestInit = { method, headers };
  if (body !== undefined) {
    withoutHeader(headers, 'Content-Type');
    headers['Content-Type'] = 'application/json';
    const encoded = jsonBody(body);
    init.body = typeof encoded === 'string' ? encoded : await encoded;
  }

  const { response, value } = await timedFetch(url, init, timeoutMs, async (r) => {
    const text = await r.text();
    const type = r.headers.get('content-type') ?? '';
    if (type.includes('application/json') && !(text === '' && r.status === 204)) {
      try {
        return JSON.parse(text) as unknown;
      } catch {
        return INVALID_JSON;
      }
    }
    return { error: text === '' ? 'Request failed' : text } satisfies WrappedText;
  });

  if (value === INVALID_JSON) {
    // An answer that cannot be read is no success, whatever its status.
    throw new DaemonApiError('Invalid JSON response', response.status, null);
  }
  if (response.status < 200 || response.status > 299) {
    const fields = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
    // The message is shown to the user: it is held at a readable length.
    const message = fields.error !== undefined && fields.error !== null ? cutText(String(fields.error)) : 'Request failed';
    const code = typeof fields.code === 'string' ? fields.code : null;
    throw new DaemonApiError(message, response.status, code);
  }
  return value as T;
}

/**
 * A path part taken from data, made safe to put between slashes. A part of
 * dots alone would be resolved away by the URL parser (encoded or not) and
 * send the call to another path, so it is refused before any call goes out.
 */
function part(text: string | number): string {
  const value = String(text);
  if (value === '.' || value === '..') throw new Error(`Invalid identifier: ${value}`);
  return encodeURIComponent(value);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * After a change timed out, reads the status until it shows the change
 * (or the reads run out); rethrows the change's own error when none does.
 */
async function recoverThroughStatus(
  timeout: DaemonTransportError,
  reads: number,
  matches: (status: DaemonStatus) => boolean,
): Promise<DaemonStatus> {
  for (let i = 0; i < reads; i++) {
    if (i > 0) await sleep(apiTiming.recoveryGap);
    try {
      const status = await request<DaemonStatus>('GET', '/api/status', undefined, apiTiming.statusRead);
      if (matches(status)) return status;
    } catch {
      // counts as one read
    }
  }
  throw timeout;
}

// ---- connection, servers and home --------------------------------------

/** The status; `timeoutMs` is shorter for the reads that confirm a change. */
export const getStatus = (timeoutMs: number = apiTiming.normal) =>
  request<DaemonStatus>('GET', '/api/status', undefined, timeoutMs);
export const getVersion = () => request<DaemonVersion>('GET', '/api/version');
export const getServers = () => request<ServerListAnswer>('GET', '/api/servers');
export const getPingUrl = () => `http://${get(connectionState).host}/api/ping`;

export async function connect(serverId: string): Promise<ConnectAnswer | DaemonStatus> {
  try {
    return await request<ConnectAnswer>('POST', '/api/connect', { server_id: serverId }, apiTiming.change);
  } catch (e) {
    if (!(e instanceof DaemonTransportError) || !e.timedOut) throw e;
    return recoverThroughStatus(e, CONNECT_READS, (s) => s.connected === true && s.server_id === serverId);
  }
}

export async function connectAuto(): Promise<ConnectAnswer | DaemonStatus> {
  try {
    return await request<ConnectAnswer>('POST', '/api/connect', { auto: true }, apiTiming.change);
  } catch (e) {
    if (!(e instanceof DaemonTransportError) || !e.timedOut) throw e;
    return recoverThroughStatus(e, CONNECT_AUTO_READS, (s) => s.connected === true && Boolean(s.auto_server));
  }
}

export const disconnect = () => request<DaemonAck>('POST', '/api/disconnect', undefined, apiTiming.change);
export const getAutoSettings = () => request<AutoSettings>('GET', '/api/auto');
export const setAutoRegion = (region: string) => request<DaemonAck>('POST', '/api/auto', { region });
export const setServerFavorite = (serverId: string, favorite: boolean) =>
  request<DaemonAck>('POST', '/api/servers/favorite', { server_id: serverId, favorite });
export const getIp = (refresh = false) =>
  request<PublicIp>('GET', refresh ? '/api/ip?refresh=true' : '/api/ip');
export const getTraffic = () => request<TrafficAnswer>('GET', '/api/traffic');
export const getLocation = () => request<LocationAnswer>('GET', '/api/location');

// ---- settings, account and subscription ----------------------------------

export const getSettings = () => request<Settings>('GET', '/api/settings');
export const getAccount = () => request<Account>('GET', '/api/account');
export const getDevices = () => request<DeviceList>('GET', '/api/account/devices?all=true');
export const setSubscription = (url: string) =>
  request<DaemonAck>('POST', '/api/subscription', { url }, apiTiming.change);
export const logout = () => request<DaemonAck>('POST', '/api/logout', undefined, apiTiming.change);

// ---- network set-up ---------------------------------------------------------

export type CaptureTarget = 'tproxy' | 'tun' | 'proxy_only';

/** POST /api/capture: the daemon rebuilds its capture before it answers (the settings verify a timeout). */
export const postCapture = (mode: CaptureTarget) =>
  request<DaemonAck>('POST', '/api/capture', { mode }, apiTiming.change);
export const dismissCaptureNotice = () => request<DaemonAck>('POST', '/api/capture/dismiss-notice');
export const setRestoreConnection = (enabled: boolean) =>
  request<DaemonAck>('POST', '/api/restore-connection', { enabled });
export const setOutboundOptimization = (optimization: string) =>
  request<DaemonAck>('POST', '/api/outbound-optimization', { optimization }, apiTiming.change);
export const setKillSwitch = (enabled: boolean) => request<DaemonAck>('POST', '/api/kill-switch', { enabled });
export const getDnsLeak = () => request<DnsLeakState>('GET', '/api/dns-leak-protection');
export const setDnsLeak = (enabled: boolean) =>
  request<DnsLeakState>('POST', '/api/dns-leak-protection', { enabled }, apiTiming.change);
export const getClock = (refresh = false) =>
  request<ClockAnswer>('GET', `/api/clock?refresh=${refresh ? 'true' : 'false'}`);
export const getLanProxy = () => request<LanProxyState>('GET', '/api/lan-proxy');
export const setLanProxy = (enabled: boolean) =>
  request<LanProxyState>('POST', '/api/lan-proxy', { enabled }, apiTiming.change);
export const getHomeServer = () => request<HomeServerState>('GET', '/api/home-server');
export const setHomeServer = (enabled: boolean) =>
  request<HomeServerState>('POST', '/api/home-server', { enabled, name: null }, apiTiming.change);

// ---- remote control and router -------------------------------------------

export const getListen = () => request<ListenSettings>('GET', '/api/listen');

export function setListen(
  iface: string | null,
  username?: string | null,
  password?: string | null,
): Promise<DaemonAck> {
  const body: Record<string, unknown> = { interface: iface };
  if (username !== null && username !== undefined) body.username = username;
  if (password !== null && password !== undefined) body.password = password;
  return request<DaemonAck>('POST', '/api/listen', body);
}

export interface PollDaemonOptions {
  interval?: number;
  maxAttempts: number;
  onOk?: () => void;
  onFail?: () => void;
}

/**
 * Asks for the daemon's version every `interval` ms (the first time one
 * interval after the call) until it answers or `maxAttempts` attempts have
 * failed. Exactly one of `onOk` and `onFail` runs, once. Returns a function
 * that stops the polling without calling either.
 */
export function pollDaemon(options: PollDaemonOptions): () => void {
  const interval = options.interval ?? 2_000;
  let attempts = 0;
  let done = false;
  const finish = (callback?: () => void) => {
    if (done) return;
    done = true;
    clearInterval(timer);
    callback?.();
  };
  const timer = setInterval(() => {
    if (done) return;
    attempts += 1;
    // No attempt beyond the last one; its answer is still awaited.
    if (attempts >= options.maxAttempts) clearInterval(timer);
    getVersion().then(
      () => finish(options.onOk),
      () => {
        if (attempts >= options.maxAttempts) finish(options.onFail);
      },
    );
  }, interval);
  return () => {
    done = true;
    clearInterval(timer);
  };
}

export const getInterfaces = () => request<InterfaceList>('GET', '/api/interfaces');
export const getRouter = () => request<RouterState>('GET', '/api/router');
export const setRouter = (enabled: boolean, lanInterfaces?: string[] | null, wanInterface?: string | null) =>
  request<RouterState>(
    'POST',
    '/api/router',
    { enabled, lan_interfaces: lanInterfaces ?? null, wan_interface: wanInterface ?? null },
    apiTiming.change,
  );
export const setRouterDns = (enabled: boolean) =>
  request<DaemonAck>('POST', '/api/router/dns', { enabled, port: 53 }, apiTiming.change);

// ---- routing --------------------------------------------------------------

export const getAiRouting = () => request<AiRoutingState>('GET', '/api/ai-routing');
export const getAiActivity = () => request<AiActivity>('GET', '/api/ai-routing/activity');
export const getAiMetrics = () => request<AiMetrics>('GET', '/api/ai-routing/metrics');
export const getAiLearned = () => request<LearnedRoute[]>('GET', '/api/ai-routing/learned');
export const resetAiLearned = () => request<DaemonAck>('DELETE', '/api/ai-routing/learned');
export const forgetLearned = (host: string) => request<DaemonAck>('DELETE', '/api/ai-routing/learned/one', { host });
export function reportBroken(host: string, ip?: string | null): Promise<DaemonAck> {
  const body: Record<string, unknown> = { host };
  if (ip) body.ip = ip;
  return request<DaemonAck>('POST', '/api/ai-routing/report-broken', body);
}
export const getRoutingMode = () => request<RoutingModeAnswer>('GET', '/api/routing-mode');
export const setRoutingMode = (mode: string) =>
  request<RoutingModeAnswer>('POST', '/api/routing-mode', { mode }, apiTiming.change);
export const getRocketConfigs = () => request<RocketConfigList>('GET', '/api/rocket');
export const addRocketConfig = (url: string) => request<DaemonAck>('POST', '/api/rocket', { url }, apiTiming.download);
export const refreshRocketConfig = (id: string) =>
  request<DaemonAck>('POST', '/api/rocket/refresh', { id }, apiTiming.download);
export const removeRocketConfig = (id: string) =>
  request<DaemonAck>('POST', '/api/rocket/remove', { id }, apiTiming.change);
export const selectRocketConfig = (id: string | null) =>
  request<DaemonAck>('POST', '/api/rocket/select', { id }, apiTiming.change);

/** "/api/routing/rules" with the query's non-empty members in a fixed order. */
export function routingRulesPath(query: RoutingRulesQuery): string {
  const params = new URLSearchParams();
  for (const key of ['scope', 'route', 'kind', 'q'] as const) {
    const value = query[key];
    if (value !== undefined && value !== null && value !== '') params.append(key, String(value));
  }
  for (const key of ['offset', 'limit'] as const) {
    const value = query[key];
    if (value !== undefined && value !== null) params.append(key, String(value));
  }
  const text = params.toString();
  return text === '' ? '/api/routing/rules' : `/api/routing/rules?${text}`;
}

export const getRoutingRules = (query: RoutingRulesQuery = {}) =>
  request<RulesPage>('GET', routingRulesPath(query));
export const addRoutingRule = (rule: RoutingRuleInput) => request<RoutingRule>('POST', '/api/routing/rules', rule);
export const updateRoutingRule = async (id: string | number, changes: RoutingRuleInput) =>
  request<RoutingRule>('PATCH', `/api/routing/rules/${part(id)}`, changes);
export const removeRoutingRule = async (id: string | number) =>
  request<DaemonAck>('DELETE', `/api/routing/rules/${part(id)}`);
export const removeRoutingRuleChild = async (id: string | number, child: string | number) =>
  request<DaemonAck>('DELETE', `/api/routing/rules/${part(id)}/children/${part(child)}`);
export const saveBulkRoutingRules = (bulk: BulkRules) =>
  request<DaemonAck>('POST', '/api/routing/rules/bulk', bulk, apiTiming.change);

// ---- ad blocking ------------------------------------------------------------

export const getAdBlocking = () => request<AdBlockingState>('GET', '/api/ad-blocking');
export const setAdBlocking = (preset: string) =>
  request<AdBlockingState>('POST', '/api/ad-blocking', { preset }, apiTiming.download);
export const prepareAdBlocking = (preset: string) =>
  request<AdBlockingPrepared>('POST', '/api/ad-blocking/prepare', { preset }, apiTiming.download);
export const refreshAdBlocking = () =>
  request<AdBlockingState>('POST', '/api/ad-blocking/refresh', {}, apiTiming.download);

// ---- support and diagnostics ------------------------------------------------

export function supportRequest<T>(
  method: HttpMethod,
  path: string,
  body?: unknown,
  timeoutMs: number = apiTiming.normal,
): Promise<T> {
  if (body !== null && typeof body === 'object' && !Array.isArray(body)) {
    const { client, ...rest } = body as Record<string, unknown>;
    if (client !== undefined && client !== null && client !== '') {
      return request<T>(method, path, rest, timeoutMs, { 'X-QEL-Support-Client': JSON.stringify(client) });
    }
  }
  return request<T>(method, path, body, timeoutMs);
}

export const getLogs = (stream?: string | null) =>
  request<LogsAnswer>('GET', stream ? `/api/logs?stream=${encodeURIComponent(stream)}` : '/api/logs');
export const getOutbounds = () => request<OutboundsAnswer>('GET', '/api/outbounds');
export const getDriverRepair = () => request<DriverRepairReport>('GET', '/api/driver-repair');
export const startDriverRepair = () => request<DriverRepairReport>('POST', '/api/driver-repair');
