import { mount } from 'svelte';
import './core/base.css';
import { initGraphics, initTheme } from './themes';
import App from './App.svelte';

// Reduced effects are decided before anything is drawn, then the theme.
initGraphics();
initTheme();

const target = document.getElementById('app');
if (!target) throw new Error('#app is missing');

export default mount(App, { target });
