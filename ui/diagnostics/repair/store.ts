// The shared driver-repair client and the store the pane reads. The client
// starts over whenever the window turns to another daemon, and loses any
// local commands at every change of the connection.

import { get, writable } from 'svelte/store';
import { getDriverRepair, startDriverRepair } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';
import { DriverRepairClient, initialRepairState, type DriverRepairState } from './client';

export const driverRepairState = writable<DriverRepairState>({ report: null, busy: false, error: '' });

export const driverRepairClient = new DriverRepairClient(
  (method) => (method === 'POST' ? startDriverRepair() : getDriverRepair()),
  (state) => driverRepairState.set(state),
);

let lastHost = get(connectionState).host;
connectionState.subscribe((state) => {
  driverRepairClient.local = null;
  if (state.host !== lastHost) {
    lastHost = state.host;
    driverRepairClient.reset();
  }
});

/** A read of the report, as the state-revision refetch asks for one. */
export function refreshDriverRepair(): Promise<void> {
  return driverRepairClient.refresh();
}

export { initialRepairState };
