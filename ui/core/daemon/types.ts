// Records the daemon answers with, as far as this application reads them.
// Field names are the daemon's JSON keys.

export interface ClockState {
  state?: string;
  offset_seconds?: number;
}

export interface DaemonStatus {
  connected: boolean;
  recovering: boolean;
  server_id: string | null;
  server_name: string | null;
  last_server_id: string | null;
  last_server_name: string | null;
  uptime_secs: number | null;
  state_revision: number;
  tun_enabled: boolean;
  capture_mode: string;
  capture_pref: string;
  capture_downgraded: boolean;
  tproxy_available: boolean;
  router_enabled: boolean;
  routing_rules_pending: boolean;
  auto_server?: boolean;
  auto_region?: string;
  auto_fallback?: boolean;
  routing_mode?: string;
  router_active?: boolean;
  kill_switch_enabled?: boolean;
  kill_switch_blocking?: boolean;
  clock?: ClockState;
  [key: string]: unknown;
}

export interface DaemonVersion {
  version: string;
  distro?: string;
  arch?: string;
  [key: string]: unknown;
}

export interface DaemonIdentity {
  name: string;
  platform?: string;
  [key: string]: unknown;
}

export interface Settings {
  subscription_url?: string;
  device_id?: string;
  restore_connection?: boolean;
  outbound_optimization?: string;
  [key: string]: unknown;
}

export interface Account {
  expiry_date?: string;
  elite_bandwidth?: number;
  elite_bandwidth_used?: number;
  [key: string]: unknown;
}

export interface ListenSettings {
  interface: string | null;
  username?: string | null;
  ip?: string | null;
  [key: string]: unknown;
}

export interface NetworkInterface {
  name: string;
  ip?: string;
  addresses?: string[];
  available?: boolean;
  wan?: boolean;
  [key: string]: unknown;
}

export interface InterfaceList {
  interfaces: NetworkInterface[];
}

export interface RouterState {
  enabled: boolean;
  interfaces?: NetworkInterface[];
  lan_interfaces?: string[];
  wan_interface?: string | null;
  wan_interfaces?: string[];
  detected_wan?: string;
  openwrt?: boolean;
  dns?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface DnsLeakState {
  enabled?: boolean;
  active?: boolean;
  servers?: string[];
  [key: string]: unknown;
}

export interface LanProxyState {
  enabled?: boolean;
  socks_addr?: string | null;
  http_addr?: string | null;
  [key: string]: unknown;
}

export interface HomeServerState {
  enabled?: boolean;
  running?: boolean;
  port?: number | null;
  reachable?: string | null;
  external_ip?: string | null;
  [key: string]: unknown;
}

export interface AiRoutingState {
  enabled: boolean;
  [key: string]: unknown;
}

export interface RoutingModeAnswer {
  mode: string;
  [key: string]: unknown;
}

export interface RocketConfig {
  id: string;
  name?: string;
  tunnel_rules?: number;
  direct_rules?: number;
  reject_rules?: number;
  rule_sets?: number;
  rule_sets_failed?: unknown[];
  fallback?: string;
  unparsable?: number;
  ignored?: Record<string, number>;
  [key: string]: unknown;
}

export interface RocketConfigList {
  configs: RocketConfig[];
  active_id: string | null;
}

export interface AdBlockingState {
  preset: string;
  domains: number;
  fetched_at: number;
  [key: string]: unknown;
}

/** Query of one page of manual routing rules. */
export interface RoutingRulesQuery {
  scope?: string | null;
  route?: string | null;
  kind?: string | null;
  q?: string | null;
  offset?: number | null;
  limit?: number | null;
}

// ---- answers of the remaining calls ------------------------------------------

/** An answer read only for success or failure (some carry a message). */
export interface DaemonAck {
  message?: string;
  [key: string]: unknown;
}

export interface DaemonServer {
  id: string;
  name: string;
  country: string;
  lat: number;
  lon: number;
  is_favorite?: boolean;
  is_home_node?: boolean;
  is_elite?: boolean;
  download_limit?: number | null;
  bytes_downloaded?: number;
  [key: string]: unknown;
}

export interface ServerListAnswer {
  servers: DaemonServer[];
  last_refresh?: number | null;
  pings?: Record<string, number | null>;
}

/** The answer of a connect: the daemon's own, or the status that confirmed it after a timeout. */
export interface ConnectAnswer {
  auto_region?: string;
  [key: string]: unknown;
}

export interface AutoSettings {
  region: string;
  [key: string]: unknown;
}

export interface PublicIp {
  ipv4?: string;
  ipv6?: string;
}

export interface TrafficAnswerSample {
  ts?: number;
  up?: number;
  down?: number;
  congestion?: number | null;
}

export interface TrafficAnswer {
  uplink?: number | null;
  downlink?: number | null;
  history?: TrafficAnswerSample[];
}

export interface LocationAnswer {
  lat?: number;
  lon?: number;
  [key: string]: unknown;
}

export interface Device {
  id?: string;
  name?: string;
  last_seen?: number | string | null;
  current?: boolean;
  [key: string]: unknown;
}

export interface DeviceList {
  devices: Device[];
}

export interface ClockAnswer {
  clock?: ClockState;
  [key: string]: unknown;
}

export type RuleDecision = 'tunnel' | 'direct' | 'reject';

export interface AiMetrics {
  direct_flows?: number;
  tunnel_flows?: number;
  direct_bytes?: number;
  self_heals?: number;
  user_fixes?: number;
}

export interface AiActivityEntry {
  host: string;
  ip?: string;
  decision: RuleDecision | string;
  actual_path?: string;
  source?: string;
  matched?: string;
  fixable?: boolean;
  fallback_used?: boolean;
}

export interface AiActivity {
  entries: AiActivityEntry[];
}

export type RuleScope = 'general' | 'ai_only';
export type RulePatternKind = 'domain_suffix' | 'exact_domain' | 'domain_keyword' | 'cidr' | 'geo_ip';

export interface RulePattern {
  kind: RulePatternKind;
  value: string;
}

export interface LearnedRoute {
  pattern: RulePattern;
  decision: RuleDecision | string;
}

export interface RuleChild {
  id: string;
  pattern: RulePattern;
}

export interface RoutingRule {
  id: string;
  scope: RuleScope;
  route: string;
  pattern: RulePattern;
  children: RuleChild[];
}

/** One page of manual routing rules. */
export interface RulesPage {
  rules?: RoutingRule[];
  total?: number;
  pending?: boolean;
}

/** A new rule, or the members of one to change. */
export interface RoutingRuleInput {
  scope?: RuleScope;
  route?: string;
  pattern?: RulePattern;
  [key: string]: unknown;
}

/** A whole list of rules of one scope, route and kind, as text. */
export interface BulkRules {
  scope: RuleScope;
  route: string;
  kind: RulePatternKind;
  text: string;
  [key: string]: unknown;
}

export interface AdBlockingPrepared {
  preset?: string;
  domains?: number;
  [key: string]: unknown;
}

export interface LogsAnswer {
  lines?: string[];
  context?: string[];
}

export interface Outbound {
  tag?: string;
  [key: string]: unknown;
}

export interface OutboundsAnswer {
  outbounds?: Outbound[];
}

export interface DriverRepairReport {
  [key: string]: unknown;
}
