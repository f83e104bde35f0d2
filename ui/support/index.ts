// The support feature: its panel, its loader, the unread count it reports,
// the launcher badge and the tray icon's pictures.
import { derived } from 'svelte/store';
import { registerLoader } from '../core/daemon/loaders';
import { registerLauncherBadge, registerPanel, registerTrayIconPictures, registerUnreadSource } from '../core/shell/slots';
import { followConnection, refreshSupport, supportState } from './store';
import { setTrayIcon, trayIconMatches } from './trayIcon';
import { setUnreadBadge } from './unread';

followConnection();
registerPanel('support', { load: () => import('./SupportView.svelte') });
registerLoader({ name: 'refreshSupport', on: ['connect', 'revision'], run: refreshSupport });
registerUnreadSource(derived(supportState, (s) => s.status));
registerLauncherBadge(setUnreadBadge);
registerTrayIconPictures({ set: setTrayIcon, matches: trayIconMatches });

export { refreshSupport, supportClient, supportState } from './store';
