// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import AppearancePane from './AppearancePane.svelte';
import { setThemeSelection } from '../themes/theme';

let pane: ReturnType<typeof mount> | null = null;
const target = () => document.body;

beforeEach(() => {
  localStorage.clear();
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
  setThemeSelection('system');
});

afterEach(() => {
  if (pane) unmount(pane);
  pane = null;
  document.body.innerHTML = '';
});

function open() {
  pane = mount(AppearancePane, { target: target() });
  flushSync();
}

const cards = () => [...document.querySelectorAll<HTMLButtonElement>('.theme-card')];
const checked = () => cards().filter((c) => c.getAttribute('aria-checked') === 'true');

describe('AppearancePane', () => {
  it('offers system first, then the themes in order, and picks by click', () => {
    open();
    expect(cards()).toHaveLength(18);
    expect(checked()).toEqual([cards()[0]]);
    expect(document.querySelector('.system-picks')).not.toBeNull();

    const dracula = cards().find((c) => c.textContent?.includes('Dracula'))!;
    dracula.click();
    flushSync();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dracula');
    expect(checked()).toEqual([dracula]);
    expect(dracula.classList.contains('active')).toBe(true);
    expect(document.querySelector('.system-picks')).toBeNull();
  });

  it('starts the system picks on valid stored themes only and offers one scheme each', () => {
    localStorage.setItem('qel.theme.light', 'midnight');
    localStorage.setItem('qel.theme.dark', 'nord');
    open();
    const [light, dark] = [...document.querySelectorAll<HTMLSelectElement>('.system-pick select')];
    expect(light!.value).toBe('daylight');
    expect(dark!.value).toBe('nord');
    expect([...light!.options].map((o) => o.value)).toEqual([
      'daylight', 'blossom', 'solarized-light', 'catppuccin-latte', 'cupertino-light', 'seattle-light', 'pastel',
    ]);
    expect(dark!.options).toHaveLength(10);

    light!.value = 'pastel';
    light!.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(localStorage.getItem('qel.theme.light')).toBe('pastel');
    expect(document.documentElement.getAttribute('data-theme')).toBe('pastel');
  });

  it('shows the graphics state after the appearance group', () => {
    open();
    const groups = document.querySelectorAll('.setting-group');
    expect(groups).toHaveLength(2);
    expect(groups[1]!.querySelector('[role="status"]')?.textContent).toContain('Normal graphics effects');
  });
});
