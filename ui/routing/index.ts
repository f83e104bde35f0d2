// Routing, on the settings pages "Routing Rules" and "Ad blocking": the
// manual rules with their page loader, the routing mode with the Rocket
// configs, the AI routing pane (shown while AI routing is the mode) and ad
// blocking. Their code is fetched when the settings first show a page.
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { loadRulesPage } from './rules/page';

registerLoader({ name: 'loadRulesPage', on: ['connect', 'revision'], run: loadRulesPage });
registerSettingsSection({
  place: 'routing',
  id: 'rules',
  order: 10,
  load: () => import('./rules/RulesList.svelte'),
});
registerSettingsSection({
  place: 'routing',
  id: 'mode',
  load: () => import('./mode/RoutingModePane.svelte'),
  order: 20,
});
registerSettingsSection({
  place: 'routing',
  id: 'ai',
  load: () => import('./ai/AiRoutingPane.svelte'),
  order: 30,
});
registerSettingsSection({
  place: 'ad-blocking',
  id: 'adBlocking',
  load: () => import('./adblock/AdBlockingPane.svelte'),
});
