// Routing, on the settings page "Routing Rules": the sections of the page
// and the loader of the manual rules' page.
import { registerLoader } from '../core/daemon/loaders';
import { registerSettingsSection } from '../core/shell/sections';
import { loadRulesPage } from './rules/page';
import RulesList from './rules/RulesList.svelte';

registerLoader({ name: 'loadRulesPage', on: ['connect', 'revision'], run: loadRulesPage });
registerSettingsSection({ place: 'routing', id: 'rules', order: 10, component: RulesList });
