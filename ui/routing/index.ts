// Routing, on the settings pages "Routing Rules" and "Ad blocking": the
// routing mode with the Rocket configs, the AI routing pane (shown while AI
// routing is the mode) and ad blocking.
import { registerSettingsSection } from '../core/shell/sections';
import AdBlockingPane from './adblock/AdBlockingPane.svelte';
import AiRoutingPane from './ai/AiRoutingPane.svelte';
import RoutingModePane from './mode/RoutingModePane.svelte';

registerSettingsSection({ place: 'routing', id: 'mode', component: RoutingModePane, order: 20 });
registerSettingsSection({ place: 'routing', id: 'ai', component: AiRoutingPane, order: 30 });
registerSettingsSection({ place: 'ad-blocking', id: 'adBlocking', component: AdBlockingPane });
