// Types of the daemon stand-in for TypeScript tests.

export interface SimOptions {
  host?: string;
  port?: number;
  user?: string;
  password?: string;
  servers?: number;
  seed?: string | number;
  platform?: 'linux' | 'openwrt' | 'windows' | 'macos';
  account?: boolean;
  connectMs?: number;
  lockoutMs?: number;
  pingBatchMs?: number;
  timing?: {
    connectMs?: number;
    disconnectMs?: number;
    changeMs?: number;
    downloadMs?: number;
    restartMs?: number;
    installMs?: number;
    repairPhaseMs?: number;
    reachabilityMs?: number;
    captureMs?: number;
    clockCheckMs?: number;
    /** How often a site is visited while connected (AI routing activity and metrics). */
    flowMs?: number;
  };
  controlHost?: string;
  controlPort?: number;
}

export interface SimRequest {
  at: number;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
  /** The body as sent (UTF-8), or null without one or when it was large. */
  raw: string | null;
}

export interface SimControl {
  fail(opts?: { count?: number; status?: number; error?: string; code?: string | null; path?: string }): void;
  delay(opts?: { ms?: number; count?: number | null }): void;
  hold(opts?: { count?: number; path?: string }): void;
  garble(opts?: { count?: number; status?: number; content_type?: string; body?: string; path?: string }): void;
  goAway(opts?: { mode?: 'refuse' | 'hang' | 'reset'; for_ms?: number }): void;
  comeBack(): Promise<void>;
  setState(patch: Record<string, unknown>): void;
  bumpRevision(by?: number): number;
  supportReply(opts?: {
    text?: string;
    agent_name?: string;
    attachments?: { name: string; mime_type?: string; data?: string; text?: string; size?: number; fill?: number }[];
  }): unknown;
  seedSupport(opts?: { count?: number; image_every?: number }): { total: number };
  announce(fields?: { title?: string; summary?: string; text?: string }): unknown;
  newConversation(): void;
  resetAuth(): void;
  /** Logs, outbounds and driver repair controls: "logs/append", "logs/fill", "logs/options", "logs/delay", "outbounds", "repair". */
  diagnostics(op: string, body?: Record<string, unknown>): any;
  /** Manual rules: "summary", "seed", "clear", "fail-page", "options" (see sim/rules.mjs). */
  rules(op?: string, body?: Record<string, unknown>): any;
  requests(): SimRequest[];
  clearRequests(): void;
  summary(): Record<string, unknown>;
}

export interface Simulator {
  url: string;
  host: string;
  port: number;
  controlUrl: string;
  control: SimControl;
  /** The simulated daemon's state, for inspection in tests. */
  daemon: any;
  close(): Promise<void>;
}

export function startSimulator(options?: SimOptions): Promise<Simulator>;
