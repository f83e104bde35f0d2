// The desktop program's own updates: once a day and on demand, find the
// newest package of this installation's format on the channel that the local
// daemon keeps, offer it when it is newer than the running version, and
// install it (the AppImage in the program, deb and rpm in the browser).
import { get } from 'svelte/store';
import { getVersion } from '../platform/app';
import { checkLinuxAppimageUpdate, detectInstallTarget, openExternal } from '../platform/native';
import { relaunch } from '../platform/process';
import { Update, type DownloadEvent } from '../platform/updater';
import { UPDATE_SERVER } from './server';
import { DESKTOP_UPDATE_DEFAULTS, desktopUpdate, errorMessage, localUpdateStatus, provideDesktopCheck } from './state';
import { compareVersions, findLatestForFormat, listingUrl } from './versions';

export { compareVersions, findLatestForFormat } from './versions';
export { desktopUpdate } from './state';

const DAY_MS = 86_400_000;
const LISTING_TIMEOUT_MS = 30_000;

let pendingAppImageUpdate: Update | null = null;
let checkCounter = 0;
let dailyTimer: ReturnType<typeof setInterval> | null = null;
let firstCheck: ReturnType<typeof setTimeout> | null = null;

const localModule = () => import('./localUpdate');

function busy(): boolean {
  const s = get(desktopUpdate);
  return s.downloading || s.installing;
}

/** The channel's package addresses: the text elements of the listing, in order. */
export async function fetchUpdateListing(channel: string): Promise<string[]> {
  const response = await fetch(listingUrl(UPDATE_SERVER, channel), {
    credentials: 'omit',
    cache: 'no-store',
    signal: AbortSignal.timeout(LISTING_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error(`Update server returned HTTP ${response.status}`);
  const listing: unknown = await response.json();
  if (!Array.isArray(listing)) throw new Error('Invalid update listing');
  return listing.filter((entry): entry is string => typeof entry === 'string');
}

async function runCheck(manual: boolean): Promise<void> {
  const target = await detectInstallTarget();
  const format = target.format;
  if (format === 'unknown') {
    if (manual) throw new Error('Updates are managed by your installation provider');
    return;
  }
  const local = await localModule();
  if (format === 'windows' || format === 'pkg') {
    if (manual) await local.checkLocalUpdate(format);
    else local.startLocalUpdates(format);
    return;
  }
  if (busy()) return;
  const mine = ++checkCounter;
  const stale = () => mine !== checkCounter || busy();

  const status = await local.readLocalUpdate();
  if (stale()) return;
  const held = get(localUpdateStatus);
  const channelChanged = held === null || held.channel !== status.channel;
  localUpdateStatus.set(status);
  if (channelChanged) {
    pendingAppImageUpdate = null;
    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format });
  } else {
    desktopUpdate.update((s) => ({ ...s, format }));
  }
  local.startLocalUpdates(format);

  const channel = status.channel ?? 'stable';
  const [listing, running] = await Promise.all([fetchUpdateListing(channel), getVersion()]);
  if (stale()) return;
  const latest = findLatestForFormat(listing, format, target.arch);
  if (!latest) {
    if (manual) throw new Error('No update package was found for this installation');
    return;
  }
  const order = compareVersions(latest.version, running);
  if (order <= 0) {
    pendingAppImageUpdate = null;
    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format, channelWaiting: order < 0 });
    return;
  }

  let update: Update | null = null;
  let body: string | null = null;
  if (format === 'appimage') {
    try {
      const info = await checkLinuxAppimageUpdate(channel);
      if (info && info.version === latest.version) {
        update = new Update(info);
        body = info.body ?? null;
      }
    } catch {
      // Offered as a download to open in the browser instead.
    }
  }
  if (stale()) return;
  pendingAppImageUpdate = update;
  desktopUpdate.set({
    ...DESKTOP_UPDATE_DEFAULTS,
    available: true,
    version: latest.version,
    body,
    format,
    downloadUrl: latest.url,
    channelWaiting: false,
  });
}

/** One check. An automatic check swallows every failure; a manual one passes it on. */
export async function checkDesktopUpdate(manual = false): Promise<void> {
  try {
    await runCheck(manual);
  } catch (error) {
    if (manual) throw error;
  }
}

provideDesktopCheck(checkDesktopUpdate);

/** The updater's refusals arrive as plain texts: they are sentences for the user. */
function updateFailure(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  return errorMessage(error, 'Update failed');
}

/** Installs (AppImage) or opens (deb, rpm) the offered update; failures end in `error`. */
export async function installDesktopUpdate(): Promise<void> {
  const offer = get(desktopUpdate);
  if (!offer.available) return;
  if (offer.format === 'windows' || offer.format === 'pkg') {
    await (await localModule()).installLocalUpdate();
    return;
  }
  if (offer.downloadUrl === null) return;
  const update = pendingAppImageUpdate;
  if (offer.format !== 'appimage' || update === null) {
    try {
      await openExternal(offer.downloadUrl);
    } catch (error) {
      desktopUpdate.update((s) => ({ ...s, error: errorMessage(error, 'Could not open download page') }));
    }
    return;
  }
  desktopUpdate.update((s) => ({ ...s, downloading: true, error: null }));
  let total = 0;
  let received = 0;
  const onEvent = (event: DownloadEvent) => {
    if (event.event === 'Started') {
      total = event.data.contentLength ?? 0;
    } else if (event.event === 'Progress') {
      received += event.data.chunkLength;
      const progress = total > 0 ? received / total : 0;
      desktopUpdate.update((s) => ({ ...s, progress }));
    } else if (event.event === 'Finished') {
      desktopUpdate.update((s) => ({ ...s, downloading: false, installing: true }));
    }
  };
  try {
    await update.downloadAndInstall(onEvent);
    await relaunch();
  } catch (error) {
    desktopUpdate.update((s) => ({ ...s, downloading: false, installing: false, error: updateFailure(error) }));
  }
}

export function startDailyUpdateCheck(): void {
  if (dailyTimer !== null) clearInterval(dailyTimer);
  // The first check begins on the next task: its first step, the install
  // target, holds the host's main thread while the package tools answer, and
  // the start-up shows the window right after this call. Asked first, the show
  // would wait behind those probes.
  if (firstCheck !== null) clearTimeout(firstCheck);
  firstCheck = setTimeout(() => {
    firstCheck = null;
    void checkDesktopUpdate(false);
  }, 0);
  dailyTimer = setInterval(() => void checkDesktopUpdate(false), DAY_MS);
}

export function stopDailyUpdateCheck(): void {
  if (dailyTimer !== null) clearInterval(dailyTimer);
  dailyTimer = null;
  if (firstCheck !== null) clearTimeout(firstCheck);
  firstCheck = null;
  void localModule().then((m) => m.stopLocalUpdates());
}

/** Tests only: forgets the module's state. */
export function resetDesktopUpdatesForTests(): void {
  if (dailyTimer !== null) clearInterval(dailyTimer);
  dailyTimer = null;
  if (firstCheck !== null) clearTimeout(firstCheck);
  firstCheck = null;
  pendingAppImageUpdate = null;
  checkCounter = 0;
  desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS });
  localUpdateStatus.set(null);
}
