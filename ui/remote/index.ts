// Remote control, on the settings page "Remote Control": the listen settings
// that let other devices control this daemon, and the form that connects this
// program to the daemon of another device. Their code is fetched when the
// settings first show a page.
import { registerSettingsSection } from '../core/shell/sections';

registerSettingsSection({
  place: 'remote',
  id: 'listen',
  load: () => import('./ListenPane.svelte'),
  order: 1,
});
registerSettingsSection({
  place: 'remote',
  id: 'remote',
  load: () => import('./RemoteControlPane.svelte'),
  order: 2,
});
registerSettingsSection({
  place: 'routing.router',
  id: 'router',
  load: () => import('./RouterPane.svelte'),
});
