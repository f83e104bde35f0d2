// The outbounds table's loads: one at once when shown, then one every 3 s
// until hidden. An answer is shown only when it is newer than the last one
// shown and comes from the daemon the window still talks to.

import { get } from 'svelte/store';
import { getOutbounds } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';

export interface OutboundsSnapshot {
  list: unknown[];
  loaded: boolean;
}

export const outboundsTiming = { refreshEvery: 3_000 };

export interface OutboundsMonitor {
  stop(): void;
  load(): Promise<void>;
}

export function startOutboundsMonitor(onChange: (snapshot: OutboundsSnapshot) => void): OutboundsMonitor {
  let requests = 0;
  let shown = 0;
  let stopped = false;

  async function load(): Promise<void> {
    const number = ++requests;
    const host = get(connectionState).host;
    let list: unknown[];
    try {
      const answer = await getOutbounds<{ outbounds?: unknown }>();
      const value = answer !== null && typeof answer === 'object' ? answer.outbounds : undefined;
      list = Array.isArray(value) ? value : [];
    } catch {
      list = [];
    }
    if (stopped || number <= shown || get(connectionState).host !== host) return;
    shown = number;
    onChange({ list, loaded: true });
  }

  void load();
  const timer = setInterval(() => void load(), outboundsTiming.refreshEvery);
  return {
    load,
    stop() {
      stopped = true;
      clearInterval(timer);
    },
  };
}
