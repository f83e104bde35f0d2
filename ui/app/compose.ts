// What this build is made of. Each folder registers its views, banners,
// sidebar entries and loaders when imported; where a loader runs is fixed by
// the loader order (core/daemon/loaders.ts), where a banner stands by the
// banner order (core/shell/slots.ts), so the order of these imports changes
// nothing but the order of extra sidebar entries and start tasks.
import '../core/home';
import '../core/servers';
import '../settings';
import '../support';
import '../updates';
import '../remote';
import '../routing';
import { provideRepairSupport } from '../diagnostics';
import { supportClient, supportState } from '../support';
import { derived, get } from 'svelte/store';

// The driver-repair pane sends its report through the support client.
provideRepairSupport({
  busy: derived(supportState, (s) => s.busy),
  refresh: async () => {
    await supportClient.refresh();
    return get(supportState).status;
  },
  sendDriverRepairLogs: () => supportClient.sendLogs(true),
  lastError: () => get(supportState).error,
});
