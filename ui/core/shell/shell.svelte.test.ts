// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, tick, unmount, type Component } from 'svelte';
import { setLocale } from '../../i18n';
import { writable } from 'svelte/store';
import { servers } from '../servers/servers';
import type { Server } from '../servers/servers';
import { registerUnreadSource, type PanelId, type UnreadStatus } from './slots';
import SlidePanel from './SlidePanel.svelte';
import Sidebar from './Sidebar.svelte';
import { quietCancelledAnimations } from '../daemon/testkit';

let mounted: ReturnType<typeof mount>[] = [];
const support = writable<UnreadStatus | null>(null);
registerUnreadSource(support);

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show<P extends Record<string, any>>(component: Component<P>, props: P) {
  const instance = mount(component, { target: document.body, props });
  mounted.push(instance);
  flushSync();
  return instance;
}

beforeAll(quietCancelledAnimations);

beforeEach(() => {
  setLocale('en');
});

afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.innerHTML = '';
  support.set(null);
  servers.set([]);
});

const press = (el: Element, key: string, shiftKey = false) => {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  return event;
};

describe('SlidePanel', () => {
  const content = createRawSnippet(() => ({ render: () => '<div class="content"><input id="field" /></div>' }));

  function panel(open: boolean, title = 'Servers') {
    const onclose = vi.fn();
    const props = $state({ open, title, onclose, children: content });
    show(SlidePanel, props);
    return { props, onclose };
  }

  it('draws nothing while closed', () => {
    panel(false);
    expect(document.querySelector('.slide-panel')).toBeNull();
    expect(document.querySelector('.panel-backdrop')).toBeNull();
  });

  it('opens as a labelled dialog, focuses its close button, and gives the focus back on closing', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { props, onclose } = panel(false);

    props.open = true;
    flushSync();
    await tick();
    const dialog = document.querySelector('.slide-panel')!;
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Servers');
    const close = document.querySelector<HTMLButtonElement>('.panel-close')!;
    expect(close.getAttribute('aria-label')).toBe('Close panel');
    expect(document.activeElement).toBe(close);

    // A new title while open neither moves the focus nor reopens.
    document.getElementById('field')!.focus();
    props.title = 'Settings';
    flushSync();
    await tick();
    expect(document.activeElement!.id).toBe('field');
    expect(document.querySelector('#slide-panel-title')!.textContent).toBe('Settings');

    const esc = press(document.getElementById('field')!, 'Escape');
    expect(esc.defaultPrevented).toBe(true);
    expect(onclose).toHaveBeenCalledTimes(1);

    props.open = false;
    flushSync();
    await tick();
    expect(document.activeElement).toBe(opener);
  });

  it('keeps Tab inside the panel and closes from the backdrop and the close button', async () => {
    const { onclose } = panel(true);
    await tick();
    const close = document.querySelector<HTMLButtonElement>('.panel-close')!;
    const field = document.getElementById('field')!;
    field.focus();
    press(field, 'Tab');
    expect(document.activeElement).toBe(close);
    press(close, 'Tab', true);
    expect(document.activeElement).toBe(field);

    document.querySelector<HTMLButtonElement>('.panel-backdrop')!.click();
    close.click();
    expect(onclose).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.panel-backdrop')!.getAttribute('tabindex')).toBe('-1');
  });
});

describe('Sidebar', () => {
  function sidebar(activePanel: PanelId | null) {
    const onnavigate = vi.fn();
    show(Sidebar, { activePanel, onnavigate });
    return onnavigate;
  }
  const button = (nav: string) => document.querySelector<HTMLButtonElement>(`[data-nav="${nav}"]`)!;
  const navs = () => [...document.querySelectorAll<HTMLElement>('.sidebar-btn')].map((b) => b.dataset.nav);

  it('shows four entries without servers and five with them', () => {
    sidebar(null);
    expect(navs()).toEqual(['home', 'settings', 'support', 'logs']);
    servers.set([{ id: 'a' } as Server]);
    flushSync();
    expect(navs()).toEqual(['home', 'servers', 'settings', 'support', 'logs']);
  });

  it('marks the open panel and toggles it; Home closes any panel', () => {
    const onnavigate = sidebar('settings');
    expect(button('settings').getAttribute('aria-current')).toBe('page');
    expect(button('home').getAttribute('aria-current')).toBeNull();
    button('settings').click();
    button('home').click();
    button('logs').click();
    expect(onnavigate.mock.calls).toEqual([[null], [null], ['logs']]);
  });

  it('badges the support entry with unread messages, else a dot for announcements', () => {
    support.set({ chat_available: false, unread: 3, announcements_unread: 2 });
    sidebar(null);
    expect(document.querySelector('.support-unread')!.textContent).toBe('3');
    expect(button('support').getAttribute('aria-label')).toBe('Support, Unread messages: 3');

    support.set({ unread: 0, announcements_unread: 2 });
    flushSync();
    const dot = document.querySelector('.support-unread.announcement-dot')!;
    expect(dot.textContent).toBe('');
    expect(dot.getAttribute('aria-label')).toBe('Unread announcements');
    expect(button('support').getAttribute('aria-label')).toBe('Support, Unread announcements');
  });
});

