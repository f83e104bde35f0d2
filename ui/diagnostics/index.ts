// Diagnostics: the logs panel (four log streams and the outbounds table) and
// the driver repair. Registers the panel with its refresh, the repair pane
// last on the Network settings page, and the report's read at each new
// state revision.
import { get } from 'svelte/store';
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { registerPanel } from '../core/shell/slots';
import { autoRefresh, refreshLogs, startLogRefresh, stopLogRefresh } from './logs/logStore';
import { refreshDriverRepair } from './repair/store';

registerPanel('logs', {
  load: () => import('./logs/LogsView.svelte'),
  onopen: () => {
    void refreshLogs();
    if (get(autoRefresh)) startLogRefresh();
  },
  onclose: stopLogRefresh,
});

registerSettingsSection({
  place: 'network',
  id: 'driverRepair',
  load: () => import('./repair/DriverRepairPane.svelte'),
  order: 1000,
});

registerLoader({ name: 'refreshDriverRepair', on: ['revision'], run: refreshDriverRepair });

export { driverRepairState, refreshDriverRepair } from './repair/store';
// Sending the repair report goes through the support feature, which the
// app's composition links in.
export { provideRepairSupport, type RepairSupportLink } from './repair/supportLink';
