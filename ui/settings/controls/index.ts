// The controls that every settings pane shares.
export { default as SettingSwitch } from './SettingSwitch.svelte';
export { default as SettingSelect } from './SettingSelect.svelte';
export { default as SettingRow } from './SettingRow.svelte';
export { default as InlineAlert } from './InlineAlert.svelte';
export { FollowedValue } from './follow.svelte';
export { alertFailed } from './alerts';
