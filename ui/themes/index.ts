// Themes and graphics effects: the style sheets and the stores.
import './themes.css';

export * from './registry';
export * from './theme';
export * from './graphics';
export * from './bodyFonts';
