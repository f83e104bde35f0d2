// Routing, on the settings pages "Routing Rules" and "Ad blocking": the
// routing mode with the Rocket configs, the AI routing pane (shown while AI
// routing is the mode) and ad blocking. Their code is fetched when a page
// first shows them.
import { registerSettingsSection } from '../core/shell/sections';
import LazyPane from './LazyPane.svelte';

registerSettingsSection({
  place: 'routing',
  id: 'mode',
  component: LazyPane,
  props: { load: () => import('./mode/RoutingModePane.svelte') },
  order: 20,
});
registerSettingsSection({
  place: 'routing',
  id: 'ai',
  component: LazyPane,
  props: { load: () => import('./ai/AiRoutingPane.svelte') },
  order: 30,
});
registerSettingsSection({
  place: 'ad-blocking',
  id: 'adBlocking',
  component: LazyPane,
  props: { load: () => import('./adblock/AdBlockingPane.svelte') },
});
