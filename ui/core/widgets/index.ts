// Small widgets that several views share.
export { default as Flag } from './Flag.svelte';
export { default as Spinner } from './Spinner.svelte';
export { default as Icon } from './Icon.svelte';
export { default as Select } from './Select.svelte';
export { default as Toggle } from './Toggle.svelte';
export { default as BackButton } from './BackButton.svelte';
export type { SelectOption } from './Select.svelte';
export type { IconName } from './Icon.svelte';
export { flagClass, flagCode } from './flags';
export { motionParams, prefersReducedMotion, releaseFinishedTransitions } from './motion';
export { focusableElements, trapTab } from './focus';
