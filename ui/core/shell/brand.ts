// The brand mark: a ring with a light beam leaving it, as outlines on a
// 32.806 × 24.64 box, and its one-character text form for terminal themes.

export const BRAND_VIEWBOX = '0 0 32.806 24.64';

export const BRAND_PATHS: readonly string[] = Object.freeze([
  'M0 12.32A12.32 12.32 0 1 0 24.64 12.32A12.32 12.32 0 1 0 0 12.32ZM4.82 12.32A7.5 7.5 0 1 1 19.82 12.32A7.5 7.5 0 1 1 4.82 12.32Z',
  'M14.9 14.2L20.6 14.2L32.806 24.64L27.1 24.64Z',
]);

export const BRAND_TEXT = 'Q';
