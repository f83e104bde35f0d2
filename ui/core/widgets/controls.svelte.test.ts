// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { focusableElements, trapTab } from './focus';
import { motionParams } from './motion';
import Toggle from './Toggle.svelte';

let mounted: ReturnType<typeof mount>[] = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show<P extends Record<string, any>>(component: Component<P>, props: P) {
  const instance = mount(component, { target: document.body, props });
  mounted.push(instance);
  flushSync();
  return instance;
}

afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.innerHTML = '';
});

describe('focusableElements', () => {
  it('counts only enabled, shown elements that Tab can reach', () => {
    document.body.innerHTML = `
      <div id="root">
        <button id="a">a</button>
        <button id="disabled" disabled>x</button>
        <fieldset disabled><input id="in-disabled-set" /></fieldset>
        <a id="no-href">x</a>
        <a id="link" href="#x">link</a>
        <div hidden><button id="in-hidden">x</button></div>
        <div style="display: none"><input id="in-none" /></div>
        <button id="invisible" style="visibility: hidden">x</button>
        <input id="hidden-input" type="hidden" />
        <div inert><button id="inert">x</button></div>
        <span id="minus" tabindex="-1">x</span>
        <span id="zero" tabindex="0">x</span>
        <select id="sel"></select>
        <textarea id="last"></textarea>
      </div>`;
    const ids = focusableElements(document.getElementById('root')!).map((e) => e.id);
    expect(ids).toEqual(['a', 'link', 'zero', 'sel', 'last']);
  });

  it('wraps Tab at both ends and skips a disabled last button', () => {
    document.body.innerHTML = `<div id="root"><button id="first">1</button><input id="mid" /><button id="last">2</button><button disabled>3</button></div>`;
    const root = document.getElementById('root')!;
    const [first, , last] = ['first', 'mid', 'last'].map((id) => document.getElementById(id)!);

    last.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
    expect(trapTab(root, tab)).toBe(true);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(first);

    const back = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, cancelable: true });
    expect(trapTab(root, back)).toBe(true);
    expect(document.activeElement).toBe(last);

    document.getElementById('mid')!.focus();
    expect(trapTab(root, new KeyboardEvent('keydown', { key: 'Tab', cancelable: true }))).toBe(false);
  });

  it('leaves Tab alone when nothing can take the focus', () => {
    document.body.innerHTML = `<div id="root"><button disabled>x</button></div>`;
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
    expect(trapTab(document.getElementById('root')!, tab)).toBe(false);
    expect(tab.defaultPrevented).toBe(false);
  });
});

describe('motionParams', () => {
  it('keeps the parameters, or zeroes the duration for reduced motion', () => {
    const p = { x: 460, duration: 350 };
    expect(motionParams(p, false)).toEqual(p);
    expect(motionParams(p, true)).toEqual({ x: 460, duration: 0 });
    expect(p.duration).toBe(350);
  });
});

describe('Toggle', () => {
  it('updates the bound value before telling the caller, and names itself', () => {
    const seen: [boolean, boolean][] = [];
    const props = $state({ checked: false, onchange: (v: boolean) => seen.push([v, props.checked]) });
    show(Toggle, props);
    const box = document.querySelector<HTMLInputElement>('.toggle input')!;
    expect(box.getAttribute('aria-label')).toBe('Toggle');
    box.click();
    flushSync();
    expect(seen).toEqual([[true, true]]);
  });

  it('cannot be changed while disabled', () => {
    const onchange = vi.fn();
    show(Toggle, { checked: true, disabled: true, label: 'Kill switch', onchange });
    const box = document.querySelector<HTMLInputElement>('.toggle input')!;
    expect(box.disabled).toBe(true);
    expect(box.getAttribute('aria-label')).toBe('Kill switch');
    box.click();
    flushSync();
    expect(onchange).not.toHaveBeenCalled();
  });
});
