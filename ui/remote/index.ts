// Remote control, on the settings page "Remote Control": the listen settings
// that let other devices control this daemon, and the form that connects this
// program to the daemon of another device.
import { registerSettingsSection } from '../core/shell/sections';
import ListenPane from './ListenPane.svelte';
import RemoteControlPane from './RemoteControlPane.svelte';
import RouterPane from './RouterPane.svelte';

registerSettingsSection({ place: 'remote', id: 'listen', component: ListenPane, order: 1 });
registerSettingsSection({ place: 'remote', id: 'remote', component: RemoteControlPane, order: 2 });
registerSettingsSection({ place: 'routing.router', id: 'router', component: RouterPane });
