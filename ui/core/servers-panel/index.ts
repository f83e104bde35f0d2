// The servers panel and the widgets it brings.
export { default as ServersPanel } from './ServersPanel.svelte';
export { default as FavoriteButton } from './FavoriteButton.svelte';
export { default as CountryMultiSelect } from './CountryMultiSelect.svelte';
