import { mount } from 'svelte';
import './core/shell/base.css';
import { applyStoredBodyFonts, initGraphics, initTheme } from './themes';
import { localeReady } from './i18n';
import App from './app/App.svelte';

performance.mark?.('app-script');

// Reduced effects are decided before anything is drawn, then the theme;
// the body text's font stack as narrowed at the last start.
initGraphics();
initTheme();
applyStoredBodyFonts();

const target = document.getElementById('app');
if (!target) throw new Error('#app is missing');

// A language other than English brings its texts in before the first drawing.
await localeReady;

const app = mount(App, { target });
performance.mark?.('app-mounted');
export default app;
