// The servers panel (its view fetched for its first showing or for the
// layout made ahead of it while idle) and the widgets it brings; registers
// the panel and the server list's loaders.
import { registerLoader } from '../daemon/loaders';
import { status } from '../daemon/polling';
import { registerPanel } from '../shell/slots';
import { loadServerPrefs, loadServers, retryFailedServerList } from './servers';

export { default as FavoriteButton } from './FavoriteButton.svelte';
export { default as CountryMultiSelect } from './CountryMultiSelect.svelte';

registerPanel('servers', { load: () => import('./ServersPanel.svelte') });
registerLoader({ name: 'loadServerPrefs', on: ['connect'], run: loadServerPrefs });
registerLoader({ name: 'loadServers', on: ['connect', 'revision'], run: loadServers });
// A list that failed to load is asked for again with each status poll.
status.subscribe(retryFailedServerList);
