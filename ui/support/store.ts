// The page's one support client and the store the views and the shell read.

import { writable, type Readable } from 'svelte/store';
import { supportRequest } from '../core/daemon/api';
import { connectionState } from '../core/daemon/connection';
import { SupportClient, initialSupportState } from './client';
import type { SupportState } from './types';

const state = writable<SupportState>(initialSupportState());
export const supportState: Readable<SupportState> = { subscribe: state.subscribe };

export const supportClient = new SupportClient(supportRequest, (s) => state.set(s));

/** Starts a refresh and does not wait for it. */
export function refreshSupport(): void {
  void supportClient.refresh();
}

let lastHost = '';
let following: (() => void) | null = null;

/** Resets the client whenever the daemon's host changes (and once at start). */
export function followConnection(): () => void {
  following ??= connectionState.subscribe(({ host }) => {
    if (host === lastHost) return;
    lastHost = host;
    supportClient.reset();
  });
  return () => {
    following?.();
    following = null;
  };
}
