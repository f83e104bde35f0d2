// The settings: registers the loader of the manual routing rules' page.
import { registerLoader } from '../core/daemon/loaders';
import { loadRulesPage } from './rules';

registerLoader({ name: 'loadRulesPage', on: ['connect', 'revision'], run: loadRulesPage });
