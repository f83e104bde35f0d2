// The update state that the views show: the desktop package on offer and the
// local daemon's update status.
import { writable } from 'svelte/store';
import type { PackageFormat } from './versions';

export interface DesktopUpdateState {
  available: boolean;
  version: string | null;
  body: string | null;
  format: PackageFormat;
  downloadUrl: string | null;
  downloading: boolean;
  progress: number;
  installing: boolean;
  error: string | null;
  /** Set only for daemon-managed installs; false disables installing. */
  canInstall?: boolean;
  /** The channel's newest package is older than the running version. */
  channelWaiting?: boolean;
}

export const DESKTOP_UPDATE_DEFAULTS: Readonly<DesktopUpdateState> = Object.freeze({
  available: false,
  version: null,
  body: null,
  format: 'unknown',
  downloadUrl: null,
  downloading: false,
  progress: 0,
  installing: false,
  error: null,
});

export const desktopUpdate = writable<DesktopUpdateState>({ ...DESKTOP_UPDATE_DEFAULTS });

export interface InstallResult {
  status: 'pending' | 'succeeded' | 'failed' | 'unknown';
  target_version: string;
  message?: string;
}

/** The local daemon's answer on its update endpoints (the fields read here). */
export interface LocalUpdateStatus {
  channel?: string;
  channel_selection?: boolean;
  channel_waiting?: boolean;
  update_available?: boolean;
  downloaded?: boolean;
  latest_version?: string;
  install_result?: InstallResult;
}

export const localUpdateStatus = writable<LocalUpdateStatus | null>(null);

/** The failure's message when it is an error with one, else `fallback`. */
export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

// The desktop check, as the local-update module calls it after a channel
// change (the check itself loads that module, so it is handed over here).
let desktopCheck: (manual: boolean) => Promise<void> = async () => undefined;

export function provideDesktopCheck(check: (manual: boolean) => Promise<void>): void {
  desktopCheck = check;
}

export function runDesktopCheck(manual: boolean): Promise<void> {
  return desktopCheck(manual);
}
