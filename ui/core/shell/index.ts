// The frame around every view, and the small widgets views share.
export { default as TitleBar } from './TitleBar.svelte';
export { default as Sidebar } from './Sidebar.svelte';
export { default as StatusIndicators } from './StatusIndicators.svelte';
export { default as SlidePanel } from './SlidePanel.svelte';
export { default as Toggle } from './Toggle.svelte';
export { default as BackButton } from './BackButton.svelte';
export { default as Logo } from './Logo.svelte';
export { motionParams, prefersReducedMotion } from './motion';
