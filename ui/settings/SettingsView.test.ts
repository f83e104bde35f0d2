// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { setLocale } from '../i18n';
import { initialStatus, status } from '../core/daemon/polling';
import { registerSettingsSection } from '../core/shell/sections';
import SettingsView from './SettingsView.svelte';
import Probe from './SettingsView.probe.test.svelte';

setLocale('en');

let view: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
  status.set({ ...initialStatus, tun_enabled: false });
  view = mount(SettingsView, { target: document.body, props: { onnavigate: () => undefined } });
  flushSync();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const cards = () => [...document.querySelectorAll<HTMLButtonElement>('.navigation-card')];
const open = async (id: string) => {
  cards().find((c) => c.dataset.category === id)!.click();
  await tick();
  flushSync();
};

describe('SettingsView', () => {
  it('lists the seven categories in order and opens each page with a back button', async () => {
    expect(cards().map((c) => c.querySelector('.navigation-card-title')?.textContent)).toEqual([
      'Account & Subscription', 'Appearance', 'Network', 'Routing Rules', 'Ad blocking', 'Remote Control', 'About',
    ]);
    expect(document.querySelector('.navigation-list')?.getAttribute('aria-label')).toBe('Settings categories');
    expect(cards().every((c) => c.querySelector('.navigation-card-arrow')?.getAttribute('aria-hidden') === 'true')).toBe(true);

    await open('about');
    expect(document.querySelector('.settings-page-header h3')?.textContent).toBe('About');
    expect(document.querySelector('.about-empty')?.textContent).toBe('Daemon version information is unavailable.');
    document.querySelector<HTMLButtonElement>('.settings-page-header .back-button')!.click();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(cards()).toHaveLength(7);
    expect(document.activeElement).toBe(cards()[6]);
  });

  it('shows the router notice while nothing is captured and the registered sections otherwise', async () => {
    const stop = [
      registerSettingsSection({ place: 'routing.router', id: 'router', component: Probe, props: { name: 'router' } }),
      registerSettingsSection({ place: 'routing', id: 'modes', component: Probe, props: { name: 'modes' }, order: 2 }),
      registerSettingsSection({ place: 'routing', id: 'rules', component: Probe, props: { name: 'rules' }, order: 1 }),
    ];
    try {
      await open('routing');
      const probes = () => [...document.querySelectorAll('.probe')].map((p) => p.textContent);
      expect(document.querySelector('.router-unavailable h3')?.textContent).toBe('Router Mode');
      expect(probes()).toEqual(['rules', 'modes']);
      status.update((s) => ({ ...s, tun_enabled: true }));
      await tick();
      flushSync();
      expect(document.querySelector('.router-unavailable')).toBeNull();
      expect(probes()).toEqual(['router', 'rules', 'modes']);
    } finally {
      for (const s of stop) s();
    }
  });

  it('shows a page\'s sections together once the code of those fetched on demand has come', async () => {
    let arrive: (m: { default: typeof Probe }) => void = () => undefined;
    const code = new Promise<{ default: typeof Probe }>((r) => (arrive = r));
    const stop = [
      registerSettingsSection({ place: 'remote', id: 'first', order: 1, load: () => code, props: { name: 'first' } }),
      registerSettingsSection({ place: 'remote', id: 'second', order: 2, component: Probe, props: { name: 'second' } }),
    ];
    try {
      await open('remote');
      for (let i = 0; i < 5; i++) await tick();
      expect(document.querySelectorAll('.probe')).toHaveLength(0);
      arrive({ default: Probe });
      for (let i = 0; i < 5; i++) await tick();
      flushSync();
      expect([...document.querySelectorAll('.probe')].map((p) => p.textContent)).toEqual(['first', 'second']);
    } finally {
      for (const s of stop) s();
    }
  });
});
