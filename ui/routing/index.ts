// Routing, on the settings pages "Routing Rules" and "Ad blocking": the
// manual rules with their page loader, the routing mode with the Rocket
// configs, the AI routing pane (shown while AI routing is the mode) and ad
// blocking. The code of the last three is fetched when a page first shows
// them.
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { loadRulesPage } from './rules/page';
import RulesList from './rules/RulesList.svelte';
import LazyPane from './LazyPane.svelte';

registerLoader({ name: 'loadRulesPage', on: ['connect', 'revision'], run: loadRulesPage });
registerSettingsSection({ place: 'routing', id: 'rules', order: 10, component: RulesList });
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
