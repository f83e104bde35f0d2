// Map colours per theme. `dotRgb` and `arcRgb` are "r, g, b" channel texts
// that the drawing combines with its own alpha values.

export interface MapPalette {
  land: string;
  coast: string;
  graticule: string;
  dotRgb: string;
  arcRgb: string;
}

export const TERMINAL_THEME = 'tokyo-night';
export const DEFAULT_MAP_THEME = 'midnight';

export const mapPalettes: Readonly<Record<string, MapPalette>> = Object.freeze({
  midnight: {
    land: 'rgba(96, 118, 160, 0.30)',
    coast: 'rgba(140, 165, 210, 0.45)',
    graticule: 'rgba(120, 145, 190, 0.08)',
    dotRgb: '59, 130, 246',
    arcRgb: '180, 200, 220',
  },
  daylight: {
    land: 'rgba(116, 136, 168, 0.28)',
    coast: 'rgba(80, 100, 135, 0.50)',
    graticule: 'rgba(70, 90, 120, 0.08)',
    dotRgb: '23, 143, 252',
    arcRgb: '70, 95, 130',
  },
  blossom: {
    land: 'rgba(205, 145, 175, 0.26)',
    coast: 'rgba(185, 105, 145, 0.48)',
    graticule: 'rgba(180, 100, 140, 0.08)',
    dotRgb: '219, 38, 120',
    arcRgb: '180, 100, 140',
  },
  'solarized-dark': {
    land: 'rgba(131, 148, 150, 0.25)',
    coast: 'rgba(147, 161, 161, 0.45)',
    graticule: 'rgba(131, 148, 150, 0.08)',
    dotRgb: '38, 139, 210',
    arcRgb: '42, 161, 152',
  },
  'solarized-light': {
    land: 'rgba(101, 123, 131, 0.28)',
    coast: 'rgba(88, 110, 117, 0.5)',
    graticule: 'rgba(101, 123, 131, 0.08)',
    dotRgb: '38, 139, 210',
    arcRgb: '88, 110, 117',
  },
  dracula: {
    land: 'rgba(98, 114, 164, 0.3)',
    coast: 'rgba(148, 163, 209, 0.5)',
    graticule: 'rgba(98, 114, 164, 0.08)',
    dotRgb: '189, 147, 249',
    arcRgb: '255, 121, 198',
  },
  nord: {
    land: 'rgba(129, 161, 193, 0.28)',
    coast: 'rgba(136, 192, 208, 0.45)',
    graticule: 'rgba(129, 161, 193, 0.08)',
    dotRgb: '136, 192, 208',
    arcRgb: '216, 222, 233',
  },
  'tokyo-night': {
    land: 'rgba(187, 154, 247, 0.12)',
    coast: 'rgba(217, 139, 197, 0.55)',
    graticule: 'rgba(185, 174, 201, 0.12)',
    dotRgb: '158, 206, 106',
    arcRgb: '217, 139, 197',
  },
  'catppuccin-mocha': {
    land: 'rgba(147, 153, 178, 0.25)',
    coast: 'rgba(166, 173, 200, 0.45)',
    graticule: 'rgba(147, 153, 178, 0.08)',
    dotRgb: '203, 166, 247',
    arcRgb: '180, 190, 254',
  },
  'catppuccin-latte': {
    land: 'rgba(108, 111, 133, 0.28)',
    coast: 'rgba(76, 79, 105, 0.5)',
    graticule: 'rgba(108, 111, 133, 0.08)',
    dotRgb: '136, 57, 239',
    arcRgb: '92, 95, 119',
  },
  'high-contrast': {
    land: 'rgba(255, 255, 255, 0.16)',
    coast: 'rgba(255, 255, 255, 0.65)',
    graticule: 'rgba(255, 255, 255, 0.10)',
    dotRgb: '77, 171, 255',
    arcRgb: '255, 255, 255',
  },
  'cupertino-light': {
    land: 'rgba(120, 120, 128, 0.22)',
    coast: 'rgba(90, 90, 98, 0.45)',
    graticule: 'rgba(110, 110, 120, 0.07)',
    dotRgb: '0, 122, 255',
    arcRgb: '90, 90, 98',
  },
  'cupertino-dark': {
    land: 'rgba(120, 130, 150, 0.28)',
    coast: 'rgba(150, 160, 185, 0.45)',
    graticule: 'rgba(120, 130, 150, 0.08)',
    dotRgb: '10, 132, 255',
    arcRgb: '200, 205, 215',
  },
  'seattle-light': {
    land: 'rgba(120, 124, 132, 0.22)',
    coast: 'rgba(90, 94, 104, 0.45)',
    graticule: 'rgba(110, 114, 124, 0.07)',
    dotRgb: '0, 95, 184',
    arcRgb: '90, 94, 104',
  },
  'seattle-dark': {
    land: 'rgba(120, 128, 140, 0.26)',
    coast: 'rgba(150, 158, 175, 0.45)',
    graticule: 'rgba(120, 128, 140, 0.08)',
    dotRgb: '96, 205, 255',
    arcRgb: '200, 208, 220',
  },
  pastel: {
    land: 'rgba(170, 150, 140, 0.2)',
    coast: 'rgba(150, 120, 110, 0.42)',
    graticule: 'rgba(160, 140, 130, 0.07)',
    dotRgb: '239, 139, 111',
    arcRgb: '150, 120, 110',
  },
  neon: {
    land: 'rgba(40, 120, 150, 0.28)',
    coast: 'rgba(20, 229, 255, 0.4)',
    graticule: 'rgba(40, 120, 150, 0.1)',
    dotRgb: '16, 229, 255',
    arcRgb: '182, 255, 58',
  },
});

/** The palette of a theme id; an id without one draws like the base theme. */
export function paletteFor(themeId: string): MapPalette {
  return Object.prototype.hasOwnProperty.call(mapPalettes, themeId)
    ? mapPalettes[themeId]
    : mapPalettes[DEFAULT_MAP_THEME];
}

export function isTerminalTheme(themeId: string): boolean {
  return themeId === TERMINAL_THEME;
}

export function rgba(rgb: string, alpha: number): string {
  return `rgba(${rgb}, ${alpha})`;
}

export const SUCCESS_FALLBACK = '34, 211, 167';
export const ACCENT_FALLBACK = '59, 130, 246';

/**
 * The first three channels of a computed colour in rgb() or rgba() form as
 * "r, g, b"; the fallback for any other form.
 */
export function rgbChannels(computed: string | null | undefined, fallback: string): string {
  const m = /^\s*rgba?\(\s*([^)]*)\)\s*$/i.exec(computed ?? '');
  if (!m) return fallback;
  const nums = m[1].match(/-?\d*\.?\d+(?:e[+-]?\d+)?/gi);
  if (!nums || nums.length < 3) return fallback;
  return nums
    .slice(0, 3)
    .map((n) => String(Math.round(Number(n))))
    .join(', ');
}
