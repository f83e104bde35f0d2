// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installFakeBridge, type FakeBridge } from '../platform/testBridge';
import { resetDesktopUpdatesForTests } from './desktopUpdate';
import { resetLocalUpdatesForTests } from './localUpdate';
import { DESKTOP_UPDATE_DEFAULTS, desktopUpdate, localUpdateStatus, type DesktopUpdateState } from './state';
import { installFakeServers, type FakeServers } from './testServers';
import UpdateBanner from './UpdateBanner.svelte';
import UpdatePane from './UpdatePane.svelte';

let view: ReturnType<typeof mount> | null = null;
let bridge: FakeBridge;
let servers: FakeServers;

beforeEach(() => {
  bridge = installFakeBridge();
  servers = installFakeServers();
  bridge.answer('plugin:app|version', '26.10.37');
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  resetDesktopUpdatesForTests();
  resetLocalUpdatesForTests();
  servers.restore();
  bridge.uninstall();
});

function show(component: typeof UpdateBanner | typeof UpdatePane) {
  view = mount(component, { target: document.body });
  flushSync();
}

function offer(state: Partial<DesktopUpdateState>) {
  desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, available: true, version: '26.10.39', format: 'appimage', ...state });
  flushSync();
}

const text = (selector: string) => document.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
const banner = () => document.querySelector<HTMLButtonElement>('.app-update-banner');

describe('UpdateBanner', () => {
  it('offers the AppImage, fills while downloading and shows Restarting… when installing', () => {
    show(UpdateBanner);
    expect(banner()).toBeNull();
    offer({});
    expect(text('.app-update-banner')).toBe('App v26.10.39 available Update');
    expect(banner()!.disabled).toBe(false);
    offer({ downloading: true, progress: 0.426 });
    expect(text('.btn-text')).toBe('43%');
    expect(banner()!.getAttribute('style')).toContain('--fill: 43%');
    expect(banner()!.disabled).toBe(true);
    expect(banner()!.classList.contains('in-progress')).toBe(true);
    offer({ installing: true, progress: 1 });
    expect(text('.btn-text')).toBe('Restarting…');
    expect(banner()!.getAttribute('style')).toContain('--fill: 100%');
  });

  it('reads Download for a deb, shows the error under it, and is disabled while canInstall is false', () => {
    show(UpdateBanner);
    offer({ format: 'deb', error: 'Could not open download page' });
    expect(text('.btn-text')).toBe('Download');
    expect(text('.update-error')).toBe('Could not open download page');
    offer({ format: 'pkg', canInstall: false });
    expect(text('.btn-text')).toBe('Install and restart');
    expect(banner()!.disabled).toBe(true);
    expect(banner()!.title).toBe('Installing disconnects the VPN and restarts the app.');
  });
});

describe('UpdatePane', () => {
  const status = () => text('[role="status"]');

  it('shows a failed manual check on an unknown install', async () => {
    bridge.answer('detect_install_target', { format: 'unknown', arch: 'x86_64' });
    show(UpdatePane);
    expect(status()).toBe('Check now without waiting for the next automatic check.');
    document.querySelector<HTMLButtonElement>('.update-check')!.click();
    await vi.waitFor(() => {
      flushSync();
      expect(status()).toBe('Could not check for updates: Updates are managed by your installation provider');
    });
    expect(document.querySelector('#update-channel')).toBeNull();
  });

  it('shows up to date, and the channel-waiting line with the channel’s name', async () => {
    bridge.answer('detect_install_target', { format: 'deb', arch: 'x86_64' });
    servers.listings['/linux/desktop/'] = ['https://x.example/qel-desktop-26.10.37-x86_64.deb'];
    show(UpdatePane);
    document.querySelector<HTMLButtonElement>('.update-check')!.click();
    await vi.waitFor(() => {
      flushSync();
      expect(status()).toBe('You’re up to date.');
    });
    servers.status = { channel: 'beta', channel_selection: true };
    servers.listings['/linux/beta/desktop/'] = ['https://x.example/qel-desktop-26.10.36-x86_64.deb'];
    document.querySelector<HTMLButtonElement>('.update-check')!.click();
    await vi.waitFor(() => {
      flushSync();
      expect(status()).toMatch(/^Following Beta\. Your installed version is newer/);
    });
  });

  it('puts the channel back when the daemon refuses the change', async () => {
    bridge.answer('detect_install_target', { format: 'deb', arch: 'x86_64' });
    localUpdateStatus.set({ channel: 'stable', channel_selection: true });
    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format: 'deb' });
    servers.daemon['POST /api/update/channel'] = () =>
      new Response(JSON.stringify({ error: 'The update channel is fixed on this machine' }), { status: 409 });
    show(UpdatePane);
    const select = document.querySelector<HTMLSelectElement>('#update-channel')!;
    expect(select.value).toBe('stable');
    select.value = 'beta';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => {
      flushSync();
      expect(status()).toBe('Could not check for updates: The update channel is fixed on this machine');
    });
    expect(select.value).toBe('stable');
  });

  it('keeps the install button visible but disabled while canInstall is false', () => {
    show(UpdatePane);
    offer({ format: 'windows', canInstall: false });
    const install = document.querySelector<HTMLButtonElement>('.update-install')!;
    expect(install.textContent?.trim()).toBe('Install and restart');
    expect(install.disabled).toBe(true);
  });
});
