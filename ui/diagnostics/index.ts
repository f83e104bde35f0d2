// Diagnostics: the logs panel (four log streams and the outbounds table) and
// the driver-repair report. Registers the panel with its refresh, and the
// report's read at each new state revision.
import { get } from 'svelte/store';
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { registerPanel } from '../core/shell/slots';
import LogsView from './logs/LogsView.svelte';
import DriverRepairPane from './repair/DriverRepairPane.svelte';
import { autoRefresh, refreshLogs, startLogRefresh, stopLogRefresh } from './logs/logStore';
import { refreshDriverRepair } from './repair/store';

registerPanel('logs', {
  component: LogsView,
  onopen: () => {
    void refreshLogs();
    if (get(autoRefresh)) startLogRefresh();
  },
  onclose: stopLogRefresh,
});

registerLoader({ name: 'refreshDriverRepair', on: ['revision'], run: refreshDriverRepair });

// The repair pane stands last on the Network settings page.
registerSettingsSection({ place: 'network', id: 'driverRepair', component: DriverRepairPane });

export { DriverRepairPane };
export { driverRepairState, refreshDriverRepair } from './repair/store';
export { provideRepairSupport, type RepairSupportLink } from './repair/supportLink';
