// The frame around every view.
export { default as TitleBar } from './TitleBar.svelte';
export { default as Sidebar } from './Sidebar.svelte';
export { default as StatusIndicators } from './StatusIndicators.svelte';
export { default as SlidePanel } from './SlidePanel.svelte';
export { default as Logo } from './Logo.svelte';
