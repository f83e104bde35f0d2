// Desktop updates: the daily check that starts with the window, the refresh
// of the local daemon's update status on each new state revision (once an
// install format is known), the banner in the home view and the update pane
// at the end of About.
import { get } from 'svelte/store';
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { registerBanner, registerStartTask } from '../core/shell/slots';
import { startDailyUpdateCheck, stopDailyUpdateCheck } from './desktopUpdate';
import { refreshLocalUpdate } from './localUpdate';
import { desktopUpdate } from './state';
import UpdateBanner from './UpdateBanner.svelte';

registerStartTask({
  name: 'dailyUpdateCheck',
  start: () => {
    startDailyUpdateCheck();
    return stopDailyUpdateCheck;
  },
});

registerLoader({
  name: 'refreshLocalUpdate',
  on: ['revision'],
  run: refreshLocalUpdate,
  when: () => get(desktopUpdate).format !== 'unknown',
});

registerBanner({ name: 'update', component: UpdateBanner });
registerSettingsSection({
  place: 'about',
  id: 'updates',
  load: () => import('./UpdatePane.svelte'),
});
