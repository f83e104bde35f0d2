// Which daemon the application talks to: the local one on this computer, or
// a remote one reached with a user name and password. Holds the connection
// state, probes daemons, runs the start-up search and keeps the remote host
// (local storage) and its password (the desktop's secret store).

import { get, writable } from 'svelte/store';
import { basicAuthorization, discardBody, timedFetch } from './http';
import { DaemonTransportError } from './errors';
import { secretDeletePassword, secretGetPassword, secretSetPassword } from './secrets';
import type { DaemonIdentity } from './types';
import { readStored, writeStored, type StorageKind } from '../../lib/storage';

export type ConnectionStatus = 'probing' | 'connected' | 'unreachable';

export interface ConnectionState {
  status: ConnectionStatus;
  host: string;
  username: string | null;
  password: string | null;
  isRemote: boolean;
}

export type ProbeResult = 'ok' | 'auth' | 'locked' | 'error' | 'unreachable';
export type ConnectFailure = 'unreachable' | 'not-qeld' | 'auth' | 'locked';

export interface ConnectResult {
  ok: boolean;
  reason?: ConnectFailure;
  identity: DaemonIdentity | null;
}

export interface StoredConnection {
  host: string | null;
  username: string | null;
  password: string | null;
}

export const localDaemonHost = '127.0.0.1:9847';

export const HOST_KEY = 'qel-connection-host';
export const USERNAME_KEY = 'qel-connection-username';
export const PREFERRED_KEY = 'qel-connection-preferred';
/** Where older builds kept the password in clear. Only ever read and removed. */
export const OLD_PASSWORD_KEY = 'qel-connection-password';

/** The start-up search's pacing and local address; tests change them. */
export const connectionTiming = {
  localHost: localDaemonHost,
  probeTimeoutMs: 3_000,
  startupAttempts: 5,
  startupGapMs: 1_000,
};

export const connectionState = writable<ConnectionState>({
  status: 'probing',
  host: localDaemonHost,
  username: null,
  password: null,
  isRemote: false,
});

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

function isIpv4Literal(text: string): boolean {
  const m = IPV4.exec(text);
  return m !== null && m.slice(1).every((part) => Number(part) <= 255);
}

/** The host part of "host:port" (the whole text when there is no port). */
function hostPart(host: string): string | null {
  if (host.startsWith('[')) return null; // an IPv6 literal
  const colon = host.indexOf(':');
  if (colon < 0) return host;
  if (host.indexOf(':', colon + 1) >= 0) return null; // a bare IPv6 address
  return host.slice(0, colon);
}

/**
 * True for the daemon on this computer: the host part is "localhost" or an
 * IPv4 address of 127.0.0.1…; a name such as "127.0.0.1.example.net" is
 * another machine.
 */
export function isLocalHost(host: string): boolean {
  if (host === localDaemonHost) return true;
  const part = hostPart(host);
  if (part === null) return false;
  return part === 'localhost' || (isIpv4Literal(part) && part.startsWith('127.0.0.1'));
}

export function daemonBaseUrl(): string {
  return `http://${get(connectionState).host}`;
}

function authHeaders(username: string | null, password: string | null): Record<string, string> {
  return username && password ? { Authorization: basicAuthorization(username, password) } : {};
}

export function daemonAuthHeaders(): Record<string, string> {
  const s = get(connectionState);
  return authHeaders(s.username, s.password);
}

// ---- web storage -------------------------------------------------------

function readKey(kind: StorageKind, key: string): string | null {
  return readStored(key, kind);
}

function writeKey(key: string, value: string | null): void {
  writeStored(key, value);
}

function removeOldPasswordKey(): void {
  for (const kind of ['localStorage', 'sessionStorage'] as const) writeStored(OLD_PASSWORD_KEY, null, kind);
}

/**
 * The password kept for the stored host. A copy left in web storage by an
 * older build is moved into the secret store first; when the secret store
 * refuses, the copy is used for this run and left where it was.
 */
async function storedPassword(host: string | null): Promise<string | null> {
  const old = readKey('localStorage', OLD_PASSWORD_KEY) ?? readKey('sessionStorage', OLD_PASSWORD_KEY);
  if (old !== null) {
    if (host === null || old === '') {
      // No remote host to attach it to: nothing can use this copy.
      removeOldPasswordKey();
      return null;
    }
    try {
      // Only a copy that reached the keyring may leave web storage; otherwise
      // it would be gone at the next start.
      if (await secretSetPassword(host, old)) removeOldPasswordKey();
    } catch {
      // kept where it was; used for this run only
    }
    return old;
  }
  if (host === null) return null;
  try {
    const password = await secretGetPassword(host);
    return password ? password : null;
  } catch {
    return null;
  }
}

export async function readStoredConnection(): Promise<StoredConnection> {
  const host = readKey('localStorage', HOST_KEY) || null;
  const username = readKey('localStorage', USERNAME_KEY) || null;
  const password = await storedPassword(host);
  return { host, username, password };
}

// ---- probes -----------------------------------------------------------

export async function probeDaemon(
  host: string,
  username: string | null,
  password: string | null,
): Promise<ProbeResult> {
  try {
    const { response } = await timedFetch(
      `http://${host}/api/version`,
      { method: 'GET', headers: authHeaders(username, password) },
      connectionTiming.probeTimeoutMs,
      async (r) => {
        await discardBody(r);
      },
    );
    if (response.status >= 200 && response.status <= 299) return 'ok';
    if (response.status === 401) return 'auth';
    if (response.status === 429) return 'locked';
    return 'error';
  } catch {
    return 'unreachable';
  }
}

export async function isDaemonReachable(
  host: string,
  username: string | null = null,
  password: string | null = null,
): Promise<boolean> {
  return (await guardedProbe(host, username, password)) === 'ok';
}

type Identification =
  | { kind: 'qeld'; identity: DaemonIdentity }
  | { kind: 'other' } // answered with an identity naming something else
  | { kind: 'none' } // answered, but with no identity
  | { kind: 'unreachable' };

async function identify(host: string): Promise<Identification> {
  let answer: { response: Response; value: unknown };
  try {
    answer = await timedFetch(
      `http://${host}/api/identify`,
      { method: 'GET' },
      connectionTiming.probeTimeoutMs,
      async (r) => {
        const text = await r.text();
        try {
          return JSON.parse(text) as unknown;
        } catch {
          return undefined;
        }
      },
    );
  } catch (e) {
    if (e instanceof DaemonTransportError) return { kind: 'unreachable' };
    throw e;
  }
  const { response, value } = answer;
  if (response.status < 200 || response.status > 299) return { kind: 'none' };
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { kind: 'none' };
  const name = (value as Record<string, unknown>).name;
  if (typeof name !== 'string') return { kind: 'none' };
  if (name !== 'qeld') return { kind: 'other' };
  return { kind: 'qeld', identity: value as DaemonIdentity };
}

export async function identifyDaemon(host: string): Promise<DaemonIdentity | 'not-qeld' | 'unreachable'> {
  const found = await identify(host);
  if (found.kind === 'unreachable') return 'unreachable';
  if (found.kind === 'qeld') return found.identity;
  return 'not-qeld';
}

/**
 * A probe that never hands credentials to a host that says it is something
 * other than the daemon.
 */
async function guardedProbe(
  host: string,
  username: string | null,
  password: string | null,
): Promise<ProbeResult> {
  if (username && password && (await identify(host)).kind === 'other') return 'error';
  return probeDaemon(host, username, password);
}

export async function connectToDaemon(
  host: string,
  username: string | null,
  password: string | null,
): Promise<ConnectResult> {
  const found = await identify(host);
  if (found.kind === 'unreachable') return { ok: false, reason: 'unreachable', identity: null };
  if (found.kind === 'other') return { ok: false, reason: 'not-qeld', identity: null };
  const identity = found.kind === 'qeld' ? found.identity : null;
  const probe = await probeDaemon(host, username, password);
  if (probe === 'ok') {
    void setConnected(host, username, password);
    return { ok: true, identity };
  }
  if (identity === null) return { ok: false, reason: 'not-qeld', identity: null };
  const reason: ConnectFailure = probe === 'auth' ? 'auth' : probe === 'locked' ? 'locked' : 'unreachable';
  return { ok: false, reason, identity };
}

// ---- state changes ------------------------------------------------------

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function startupProbe(): Promise<void> {
  connectionState.update((s) => ({ ...s, status: 'probing' }));
  const stored = await readStoredConnection();
  const remote = stored.host !== null && !isLocalHost(stored.host) ? stored.host : null;
  const preferred = remote !== null && readKey('localStorage', PREFERRED_KEY) === 'remote';
  const { username, password } = stored;

  const connectRemote = (status: ConnectionStatus) =>
    connectionState.set({ status, host: remote as string, username, password, isRemote: true });
  const local = connectionTiming.localHost;
  const connectLocal = () =>
    connectionState.set({ status: 'connected', host: local, username: null, password: null, isRemote: false });

  for (let attempt = 0; attempt < connectionTiming.startupAttempts; attempt++) {
    if (attempt > 0) await sleep(connectionTiming.startupGapMs);
    if (preferred) {
      const result = await guardedProbe(remote, username, password);
      if (result === 'ok') return connectRemote('connected');
      if (result === 'auth' || result === 'locked') return connectRemote('unreachable');
      if ((await probeDaemon(local, null, null)) === 'ok') return connectLocal();
    } else {
      if ((await probeDaemon(local, null, null)) === 'ok') return connectLocal();
      if (remote !== null && (await guardedProbe(remote, username, password)) === 'ok') {
        return connectRemote('connected');
      }
    }
  }
  connectionState.update((s) => ({ ...s, status: 'unreachable' }));
}

/**
 * Connected to `host`. A remote host is remembered with its user name and
 * password for the next start; the local daemon forgets the remote host.
 * The returned promise settles when the secret store has been written; it
 * never rejects, and the connection does not wait for it.
 */
export function setConnected(host: string, username: string | null, password: string | null): Promise<void> {
  const user = username ? username : null;
  // A password is only ever presented with its user name: alone it is
  // neither sent nor kept.
  const pass = user !== null && password ? password : null;
  const remote = !isLocalHost(host);
  const previousHost = readKey('localStorage', HOST_KEY) || null;
  connectionState.set({ status: 'connected', host, username: user, password: pass, isRemote: remote });

  const secretWork: Promise<unknown>[] = [];
  if (remote) {
    writeKey(HOST_KEY, host);
    writeKey(PREFERRED_KEY, 'remote');
    writeKey(USERNAME_KEY, user);
    if (previousHost !== null && previousHost !== host) secretWork.push(secretDeletePassword(previousHost));
    secretWork.push(pass !== null ? secretSetPassword(host, pass) : secretDeletePassword(host));
  } else {
    writeKey(HOST_KEY, null);
    writeKey(PREFERRED_KEY, null);
    writeKey(USERNAME_KEY, null);
    if (previousHost !== null) secretWork.push(secretDeletePassword(previousHost));
  }
  removeOldPasswordKey();
  return Promise.allSettled(secretWork).then(() => undefined);
}

/** Ends a connection after failed status polls; host and credentials stay. */
export function markUnreachable(): void {
  connectionState.update((s) => (s.status === 'connected' ? { ...s, status: 'unreachable' } : s));
}

/** New credentials of the remote daemon in use (after they were changed there). */
export function setCredentials(username: string | null, password: string | null): Promise<void> {
  const user = username ? username : null;
  const pass = user !== null && password ? password : null;
  const state = get(connectionState);
  connectionState.set({ ...state, username: user, password: pass });
  if (!state.isRemote) return Promise.resolve();
  writeKey(USERNAME_KEY, user);
  const work: Promise<unknown> = pass !== null ? secretSetPassword(state.host, pass) : secretDeletePassword(state.host);
  return work.then(
    () => undefined,
    () => undefined,
  );
}
