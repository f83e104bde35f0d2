// Remote control: the form that connects this program to the daemon of
// another device, on the settings page "Remote Control".
import { registerSettingsSection } from '../core/shell/sections';
import RemoteControlPane from './RemoteControlPane.svelte';

registerSettingsSection({ place: 'remote', id: 'remote', component: RemoteControlPane, order: 2 });
