// The devices of the account, loaded while a devices list is shown. The
// stores outlive the list; showing or hiding it empties them, so a list never
// shows another host's devices or an old answer.

import { writable } from 'svelte/store';
import { getDevices } from '../../core/daemon/api';
import { daemonBaseUrl } from '../../core/daemon/connection';
import { errorText } from '../network/texts';
import type { Device } from './texts';

export interface DevicesAnswer {
  devices: Device[];
}

export const devices = writable<DevicesAnswer | null>(null);
export const devicesLoading = writable(false);
export const devicesError = writable('');

let shown = false;
let loadNumber = 0;

function clear(): void {
  devices.set(null);
  devicesError.set('');
  devicesLoading.set(false);
}

/** A devices list appears (true) or goes (false). */
export function setDevicesActive(active: boolean): void {
  shown = active;
  loadNumber += 1;
  clear();
  if (active) void loadDevices();
}

/** Loads the devices while a list is shown; only the latest load for the same host lands. */
export async function loadDevices(): Promise<void> {
  if (!shown) return;
  const number = ++loadNumber;
  const base = daemonBaseUrl();
  devices.set(null);
  devicesError.set('');
  devicesLoading.set(true);
  try {
    const answer = await getDevices();
    if (number === loadNumber && daemonBaseUrl() === base) {
      const list = Array.isArray((answer as { devices?: unknown } | null)?.devices) ? (answer as DevicesAnswer).devices : [];
      devices.set({ devices: list });
    }
  } catch (e) {
    if (number === loadNumber && daemonBaseUrl() === base) devicesError.set(errorText(e));
  } finally {
    if (number === loadNumber) devicesLoading.set(false);
  }
}

/** The state-revision refetch: reloads the list while one is shown. */
export function refreshDevices(): Promise<void> {
  return shown ? loadDevices() : Promise.resolve();
}
