// The settings: registers the settings panel (its view loads on first
// opening), the banners of the network protections and the capture fallback,
// and the loader of the devices list.
import { registerLoader } from '../core/daemon/loaders';
import { registerBanner, registerPanel } from '../core/shell/slots';
import { refreshDevices } from './account/devices';
import CaptureBanner from './network/CaptureBanner.svelte';
import ClockCheck from './network/ClockCheck.svelte';
import DnsWarning from './network/DnsWarning.svelte';
import KillSwitchBanner from './network/KillSwitchBanner.svelte';

registerPanel('settings', { load: () => import('./SettingsView.svelte') });

registerBanner({ name: 'killSwitch', component: KillSwitchBanner });
registerBanner({ name: 'clock', component: ClockCheck, props: { warningOnly: true } });
registerBanner({ name: 'dnsWarning', component: DnsWarning });
registerBanner({ name: 'capture', component: CaptureBanner });

registerLoader({ name: 'refreshDevices', on: ['revision'], run: refreshDevices });
