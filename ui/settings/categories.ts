// The categories of the settings, in the order the overview lists them.

export type SettingsCategoryId = 'account' | 'appearance' | 'network' | 'routing' | 'ad-blocking' | 'remote' | 'about';

export interface SettingsCategory {
  id: SettingsCategoryId;
  titleKey: string;
  descKey: string;
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = Object.freeze([
  { id: 'account', titleKey: 'settings.account.title', descKey: 'settings.account.desc' },
  { id: 'appearance', titleKey: 'settings.appearance.title', descKey: 'settings.appearance.desc' },
  { id: 'network', titleKey: 'settings.network.title', descKey: 'settings.network.desc' },
  { id: 'routing', titleKey: 'settings.routing.title', descKey: 'settings.routing.desc' },
  { id: 'ad-blocking', titleKey: 'adBlocking.title', descKey: 'settings.adBlocking.desc' },
  { id: 'remote', titleKey: 'settings.remote.title', descKey: 'settings.remote.desc' },
  { id: 'about', titleKey: 'settings.about.title', descKey: 'settings.about.desc' },
]);
