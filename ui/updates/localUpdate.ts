// The local daemon's update endpoints: the machine's update channel (read by
// the desktop check, changed by the update pane) and, for the install formats
// that the daemon updates itself, its check and install. Always the daemon on
// 127.0.0.1 and never with the connection's credentials, also while the window
// controls a remote daemon.
import { get } from 'svelte/store';
import { installWindowsUpdate } from '../platform/native';
import { desktopUpdate, errorMessage, localUpdateStatus, runDesktopCheck, type LocalUpdateStatus } from './state';
import type { PackageFormat } from './versions';

export const localDaemonUpdateUrl = 'http://127.0.0.1:9847/api/update';

const BUSY = 'An update check or installation is already running';
const REFRESH_MS = 60_000;
const INSTALL_POLL_MS = 2_000;
const INSTALL_DEADLINE_MS = 900_000;

let currentFormat: PackageFormat = 'windows';
let checking = false;
let installing = false;
let refreshCounter = 0;
let timer: ReturnType<typeof setInterval> | null = null;

const daemonManaged = (format: PackageFormat) => format === 'windows' || format === 'pkg';

function request(path: string, method: 'GET' | 'POST', timeoutMs: number, body?: unknown): Promise<Response> {
  return fetch(localDaemonUpdateUrl + path, {
    method,
    credentials: 'omit',
    cache: 'no-store',
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
}

function refusal(answer: unknown, fallback: string): Error {
  const text = (answer as { error?: unknown } | null)?.error;
  return new Error(typeof text === 'string' && text !== '' ? text : fallback);
}

export async function readLocalUpdate(): Promise<LocalUpdateStatus> {
  const response = await request('', 'GET', 10_000);
  if (!response.ok) throw new Error('Could not check the local update');
  return (await response.json()) as LocalUpdateStatus;
}

function applyLocalUpdateStatus(status: LocalUpdateStatus): void {
  const held = get(localUpdateStatus);
  const heldChannel = held?.channel;
  localUpdateStatus.set(status);
  if (!daemonManaged(currentFormat)) {
    const offer = get(desktopUpdate);
    if (heldChannel !== undefined && heldChannel !== status.channel && !offer.downloading && !offer.installing) {
      desktopUpdate.update((s) => ({ ...s, available: false, version: null, downloadUrl: null }));
      void runDesktopCheck(false);
    }
    return;
  }
  const result = status.install_result;
  const pending = result?.status === 'pending';
  const failed = result?.status === 'failed' || result?.status === 'unknown';
  const ready = status.update_available === true && status.downloaded === true;
  desktopUpdate.set({
    available: ready || pending || failed,
    version: status.latest_version ?? result?.target_version ?? null,
    body: null,
    format: currentFormat,
    downloadUrl: null,
    downloading: false,
    progress: 0,
    installing: pending,
    canInstall: ready && !pending,
    error: failed ? result?.message || 'The update did not complete' : null,
  });
}

/** Reads and applies the daemon's update status; never fails. */
export async function refreshLocalUpdate(): Promise<void> {
  if (checking || installing) return;
  const mine = ++refreshCounter;
  try {
    const status = await readLocalUpdate();
    if (installing || mine !== refreshCounter) return;
    applyLocalUpdateStatus(status);
  } catch {
    if (!installing && mine === refreshCounter && daemonManaged(currentFormat)) {
      desktopUpdate.update((s) => ({ ...s, canInstall: false }));
    }
  }
}

export function startLocalUpdates(format: PackageFormat = currentFormat): void {
  currentFormat = format;
  stopLocalUpdates();
  void refreshLocalUpdate();
  timer = setInterval(() => void refreshLocalUpdate(), REFRESH_MS);
}

export function stopLocalUpdates(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export async function checkLocalUpdate(format: PackageFormat = currentFormat): Promise<void> {
  currentFormat = format;
  if (checking || installing) throw new Error(BUSY);
  checking = true;
  refreshCounter++;
  try {
    const response = await request('/check', 'POST', 120_000);
    if (!response.ok) throw refusal(await response.json(), 'Could not check the local update');
    applyLocalUpdateStatus((await response.json()) as LocalUpdateStatus);
  } finally {
    checking = false;
  }
}

export async function setLocalUpdateChannel(channel: string): Promise<void> {
  if (checking || installing) throw new Error(BUSY);
  checking = true;
  refreshCounter++;
  try {
    const response = await request('/channel', 'POST', 10_000, { channel });
    const answer: unknown = await response.json();
    if (!response.ok) throw refusal(answer, 'Could not change the update channel');
    if (daemonManaged(currentFormat)) {
      applyLocalUpdateStatus(answer as LocalUpdateStatus);
    } else {
      localUpdateStatus.set(answer as LocalUpdateStatus);
      desktopUpdate.update((s) => ({ ...s, available: false, version: null, downloadUrl: null }));
    }
  } finally {
    checking = false;
  }
  await checkLocalUpdate(currentFormat);
  if (!daemonManaged(currentFormat)) await runDesktopCheck(true);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function waitForLocalInstall(version: string): Promise<void> {
  const deadline = Date.now() + INSTALL_DEADLINE_MS;
  while (Date.now() < deadline) {
    await sleep(INSTALL_POLL_MS);
    let status: LocalUpdateStatus;
    try {
      const response = await request('', 'GET', 10_000);
      if (!response.ok) continue;
      status = (await response.json()) as LocalUpdateStatus;
    } catch {
      continue;
    }
    const result = status?.install_result;
    if (result?.target_version !== version) continue;
    if (result.status === 'succeeded') return;
    if (result.status === 'failed' || result.status === 'unknown') {
      throw new Error(result.message || 'The update did not complete');
    }
  }
  throw new Error('The update has not finished; check its status before retrying');
}

/** Installs the update that the daemon offers; failures end in `error` of `desktopUpdate`. */
export async function installLocalUpdate(): Promise<void> {
  const offer = get(desktopUpdate);
  if (checking || installing || offer.installing || offer.canInstall !== true || !offer.version) return;
  const version = offer.version;
  installing = true;
  desktopUpdate.update((s) => ({ ...s, installing: true, error: null }));
  let failure: string | null = null;
  try {
    if (currentFormat === 'windows') {
      await installWindowsUpdate(version);
    } else {
      const response = await request('', 'POST', 30_000);
      if (!response.ok) throw refusal(await response.json(), 'Could not start the update');
      await waitForLocalInstall(version);
    }
  } catch (error) {
    failure = error instanceof Error ? errorMessage(error, String(error)) : String(error);
  }
  installing = false;
  desktopUpdate.update((s) => ({ ...s, installing: false }));
  await refreshLocalUpdate();
  if (failure !== null) {
    const text = failure;
    desktopUpdate.update((s) => ({ ...s, error: text }));
  }
}

/** Tests only: forgets the module's state. */
export function resetLocalUpdatesForTests(): void {
  stopLocalUpdates();
  currentFormat = 'windows';
  checking = false;
  installing = false;
  refreshCounter = 0;
}
