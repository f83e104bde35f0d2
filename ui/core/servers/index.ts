// The servers panel and the widgets it brings; registers the panel and the
// server list's loaders.
import { registerLoader } from '../daemon/loaders';
import { status } from '../daemon/polling';
import { registerPanel } from '../shell/slots';
import ServersPanel from './ServersPanel.svelte';
import { loadServerPrefs, loadServers, retryFailedServerList } from './servers';

export { ServersPanel };
export { default as FavoriteButton } from './FavoriteButton.svelte';
export { default as CountryMultiSelect } from './CountryMultiSelect.svelte';

registerPanel('servers', { component: ServersPanel });
registerLoader({ name: 'loadServerPrefs', on: ['connect'], run: loadServerPrefs });
registerLoader({ name: 'loadServers', on: ['connect', 'revision'], run: loadServers });
// A list that failed to load is asked for again with each status poll.
status.subscribe(retryFailedServerList);
