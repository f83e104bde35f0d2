// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale } from '../../i18n';
import Flag from './Flag.svelte';
import Icon from './Icon.svelte';
import Select from './Select.svelte';
import { flagClass } from './flags';

setLocale('en');

let mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.innerHTML = '';
});

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show(component: any, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.append(target);
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

describe('Flag', () => {
  it.each([
    ['JP', 'fi fi-jp'],
    ['de', 'fi fi-de'],
    ['gb-eng', 'fi'],
    ['x', 'fi'],
    ['" onclick="', 'fi'],
    ['j p', 'fi'],
    ['', 'fi'],
    [undefined, 'fi'],
    [42, 'fi'],
  ])('%j → %s', (code, classes) => {
    expect(flagClass(code)).toBe(classes);
  });

  it('is a hidden inline element sized by the font', () => {
    const el = show(Flag, { code: 'FR', size: '1.2rem' }).querySelector('span')!;
    expect(el.className).toContain('fi fi-fr');
    expect(el.getAttribute('aria-hidden')).toBe('true');
    expect(el.style.fontSize).toBe('1.2rem');
    expect(el.textContent).toBe('');
  });
});

describe('Icon', () => {
  it('draws known shapes and nothing for other names', () => {
    expect(show(Icon, { name: 'star' }).querySelector('polygon')).not.toBeNull();
    expect(show(Icon, { name: 'remove', size: 20 }).querySelectorAll('line')).toHaveLength(2);
    const unknown = show(Icon, { name: 'rocket' }).querySelector('svg')!;
    expect(unknown.children).toHaveLength(0);
    expect(unknown.getAttribute('width')).toBe('14');
  });
});

describe('Select', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta' },
    { value: 'c', label: 'Gamma' },
  ];

  function select(value: string | null, extra: Record<string, unknown> = {}) {
    const onchange = vi.fn();
    const root = show(Select, { options, value, onchange, ...extra });
    const toggle = root.querySelector<HTMLButtonElement>('.sel-toggle')!;
    const key = (k: string) => {
      const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      toggle.dispatchEvent(e);
      flushSync();
      return e.defaultPrevented;
    };
    const list = () => root.querySelector('.sel-dropdown');
    const highlighted = () => root.querySelector('.sel-item.highlighted')?.textContent?.trim() ?? null;
    return { root, toggle, key, list, highlighted, onchange };
  }

  it('shows the current label, or nothing when no option matches', () => {
    expect(select('b').toggle.textContent?.trim()).toBe('Beta');
    expect(select('zzz').toggle.textContent?.trim()).toBe('');
  });

  it('keyboard: opens on the current option, wraps both ways, Home/End, Enter chooses', () => {
    const s = select('c');
    expect(s.key('ArrowDown')).toBe(true);
    expect(s.list()?.getAttribute('role')).toBe('listbox');
    expect(s.list()?.getAttribute('aria-label')).toBe('Options');
    expect(s.highlighted()).toBe('Gamma');
    s.key('ArrowDown');
    expect(s.highlighted()).toBe('Alpha');
    s.key('ArrowUp');
    expect(s.highlighted()).toBe('Gamma');
    s.key('Home');
    expect(s.highlighted()).toBe('Alpha');
    s.key('End');
    s.key('ArrowUp');
    expect(s.highlighted()).toBe('Beta');
    s.key('Enter');
    expect(s.list()).toBeNull();
    expect(s.onchange).toHaveBeenCalledWith('b');
  });

  it('Escape closes without a change; Enter on the current option closes without a change', () => {
    const s = select('a');
    s.key(' ');
    s.key('ArrowDown');
    s.key('Escape');
    expect(s.list()).toBeNull();
    s.key('Enter');
    expect(s.highlighted()).toBe('Alpha');
    s.key('Enter');
    expect(s.list()).toBeNull();
    expect(s.onchange).not.toHaveBeenCalled();
  });

  it('opening with no matching value highlights the first by key, none by click', () => {
    const s = select(null);
    s.toggle.click();
    flushSync();
    expect(s.list()).not.toBeNull();
    expect(s.highlighted()).toBeNull();
    s.toggle.click();
    flushSync();
    s.key('ArrowUp');
    expect(s.highlighted()).toBe('Alpha');
  });

  it('option ids follow the list id; a click picks; a click outside closes', () => {
    const s = select('a');
    s.toggle.click();
    flushSync();
    const id = s.list()!.id;
    expect(id).toMatch(/^sel-list-[0-9a-z]{6}$/);
    const items = [...s.root.querySelectorAll<HTMLButtonElement>('.sel-item')];
    expect(items.map((i) => i.id)).toEqual([`${id}-opt-0`, `${id}-opt-1`, `${id}-opt-2`]);
    expect(items[0]!.getAttribute('aria-selected')).toBe('true');
    items[2]!.click();
    flushSync();
    expect(s.onchange).toHaveBeenCalledWith('c');
    expect(s.list()).toBeNull();

    s.toggle.click();
    flushSync();
    document.body.click();
    flushSync();
    expect(s.list()).toBeNull();
  });

  it('disabled: no opening by click or key', () => {
    const s = select('a', { disabled: true });
    s.toggle.disabled = false; // even if the click gets through
    s.toggle.click();
    flushSync();
    expect(s.key('ArrowDown')).toBe(false);
    expect(s.list()).toBeNull();
  });

  it('removes its page listener when it goes away while open', () => {
    const remove = vi.spyOn(document, 'removeEventListener');
    const s = select('a');
    s.toggle.click();
    flushSync();
    unmount(mounted.pop()!);
    expect(remove.mock.calls.some(([type]) => type === 'click')).toBe(true);
    remove.mockRestore();
  });
});
