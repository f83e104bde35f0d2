// The program's own native commands, typed. Each rejects with one error text.
import { invoke } from './core';
import type { Bytes } from './image';

export type ColorScheme = 'dark' | 'light';
export type InstallFormat = 'appimage' | 'deb' | 'rpm' | 'unknown' | 'windows' | 'pkg';

export interface InstallTarget {
  format: InstallFormat;
  arch: string;
}

/** A newer AppImage; `rid` names it for the updater's download and install. */
export interface AppimageUpdateInfo {
  currentVersion: string;
  version: string;
  body: string | null;
  date: string | null;
  rawJson: Record<string, unknown>;
  rid: number;
}

export async function openExternal(url: string): Promise<void> {
  await invoke<null>('open_external', { url });
}

export function osColorScheme(): Promise<ColorScheme | null> {
  return invoke<ColorScheme | null>('os_color_scheme');
}

export function defaultGateway(): Promise<string | null> {
  return invoke<string | null>('default_gateway');
}

export async function setUnreadBadge(count: number): Promise<void> {
  await invoke<null>('set_unread_badge', { count });
}

export function readDriverRepair(): Promise<unknown> {
  return invoke<unknown>('read_driver_repair');
}

export async function startDriverRepair(): Promise<void> {
  await invoke<null>('start_driver_repair');
}

export function detectInstallTarget(): Promise<InstallTarget> {
  return invoke<InstallTarget>('detect_install_target');
}

export async function installWindowsUpdate(version: string): Promise<void> {
  await invoke<null>('install_windows_update', { version });
}

export async function saveSupportAttachment(name: string, data: Bytes): Promise<void> {
  // A Uint8Array goes over the bridge as Base64, not as a list of numbers.
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data instanceof ArrayBuffer ? data : Array.from(data));
  await invoke<null>('save_support_attachment', { name, data: bytes });
}

export function checkLinuxAppimageUpdate(channel: string): Promise<AppimageUpdateInfo | null> {
  return invoke<AppimageUpdateInfo | null>('check_linux_appimage_update', { channel });
}

/** The remote daemon's password for `host`, or null when none is stored. */
export function getSecretPassword(host: string): Promise<string | null> {
  return invoke<string | null>('secret_get_password', { host });
}

export async function setSecretPassword(host: string, password: string): Promise<void> {
  await invoke<null>('secret_set_password', { host, password });
}

export async function deleteSecretPassword(host: string): Promise<void> {
  await invoke<null>('secret_delete_password', { host });
}
