import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from '../platform/testBridge';
import { resetDesktopUpdatesForTests } from './desktopUpdate';
import {
  checkLocalUpdate,
  installLocalUpdate,
  refreshLocalUpdate,
  resetLocalUpdatesForTests,
  setLocalUpdateChannel,
  startLocalUpdates,
} from './localUpdate';
import { UPDATE_SERVER } from './server';
import { DESKTOP_UPDATE_DEFAULTS, desktopUpdate, localUpdateStatus } from './state';
import { installFakeServers, type FakeServers } from './testServers';

let bridge: FakeBridge;
let servers: FakeServers;
const json = (value: unknown, status = 200) => () => new Response(JSON.stringify(value), { status });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  bridge = installFakeBridge();
  servers = installFakeServers();
  bridge.answer('plugin:app|version', '26.10.37');
  bridge.answer('detect_install_target', { format: 'deb', arch: 'x86_64' });
  servers.listings['/linux/desktop/'] = [`${UPDATE_SERVER}/f/qel-desktop-26.10.40-x86_64.deb`];
  servers.listings['/linux/beta/desktop/'] = [`${UPDATE_SERVER}/f/qel-desktop-26.11.2-x86_64.deb`];
});

afterEach(() => {
  resetLocalUpdatesForTests();
  resetDesktopUpdatesForTests();
  servers.restore();
  bridge.uninstall();
  vi.useRealTimers();
});

describe('the channel on a Linux install', () => {
  it('a channel change seen by a refresh drops the offer and checks again; the first status is no change', async () => {
    startLocalUpdates('deb');
    await settle();
    expect(get(localUpdateStatus)?.channel).toBe('stable');
    expect(servers.requests.filter((r) => r.includes(UPDATE_SERVER))).toEqual([]);

    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format: 'deb', available: true, version: '26.10.40', downloadUrl: 'x' });
    servers.status = { channel: 'beta', channel_selection: true };
    await refreshLocalUpdate();
    expect(get(desktopUpdate)).toMatchObject({ available: false, version: null, downloadUrl: null });
    await vi.waitFor(() => expect(get(desktopUpdate).version).toBe('26.11.2'));
  });

  it('a failed refresh leaves a deb offer alone and disables a Windows install', async () => {
    startLocalUpdates('deb');
    await settle();
    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format: 'deb', available: true, version: '26.10.40' });
    servers.daemonDown = true;
    await refreshLocalUpdate();
    expect(get(desktopUpdate)).toMatchObject({ available: true, version: '26.10.40' });
    expect(get(desktopUpdate).canInstall).toBeUndefined();

    startLocalUpdates('windows');
    await refreshLocalUpdate();
    expect(get(desktopUpdate).canInstall).toBe(false);
  });

  it('changes the channel at the daemon, then checks the new channel', async () => {
    startLocalUpdates('deb');
    await settle();
    await setLocalUpdateChannel('beta');
    expect(servers.requests).toContain('POST http://127.0.0.1:9847/api/update/channel');
    expect(get(localUpdateStatus)?.channel).toBe('beta');
    expect(get(desktopUpdate)).toMatchObject({ available: true, version: '26.11.2' });
  });

  it('passes on the daemon’s refusal, and refuses a change while a check runs without sending it', async () => {
    servers.daemon['POST /api/update/channel'] = json({ error: 'The update channel is fixed on this machine' }, 409);
    await expect(setLocalUpdateChannel('beta')).rejects.toThrow('The update channel is fixed on this machine');
    servers.daemon['POST /api/update/channel'] = json({}, 500);
    await expect(setLocalUpdateChannel('beta')).rejects.toThrow('Could not change the update channel');

    let release!: () => void;
    servers.daemon['POST /api/update/check'] = () => {
      throw new Error('not reached');
    };
    const held = new Promise<void>((resolve) => (release = resolve));
    vi.stubGlobal('fetch', async () => {
      await held;
      return new Response('{}');
    });
    const running = checkLocalUpdate('deb');
    const sent = servers.requests.length;
    await expect(setLocalUpdateChannel('beta')).rejects.toThrow('An update check or installation is already running');
    expect(servers.requests.length).toBe(sent);
    release();
    await running;
  });
});

describe('daemon-managed installs', () => {
  it('shows a failed result without a message, and offers it again only when downloaded', async () => {
    servers.status = {
      update_available: true,
      downloaded: false,
      latest_version: '26.10.40',
      install_result: { status: 'failed', target_version: '26.10.40' },
    };
    await checkLocalUpdate('pkg');
    expect(get(desktopUpdate)).toMatchObject({
      available: true,
      version: '26.10.40',
      format: 'pkg',
      canInstall: false,
      error: 'The update did not complete',
    });
    servers.status = { ...servers.status, downloaded: true };
    await checkLocalUpdate('pkg');
    expect(get(desktopUpdate).canInstall).toBe(true);
  });

  it('installs through the daemon and waits for the result of that version', async () => {
    vi.useFakeTimers();
    servers.status = { update_available: true, downloaded: true, latest_version: '26.10.40' };
    await checkLocalUpdate('pkg');
    servers.status = { ...servers.status, install_result: { status: 'pending', target_version: '26.10.40' } };
    const done = installLocalUpdate();
    expect(get(desktopUpdate).installing).toBe(true);
    await vi.advanceTimersByTimeAsync(4_000);
    servers.status = { update_available: false, install_result: { status: 'succeeded', target_version: '26.10.39' } };
    await vi.advanceTimersByTimeAsync(4_000);
    expect(get(desktopUpdate).installing).toBe(true); // another version's result: still waiting
    servers.status = { update_available: false, install_result: { status: 'succeeded', target_version: '26.10.40' } };
    await vi.advanceTimersByTimeAsync(2_000);
    await done;
    expect(get(desktopUpdate)).toMatchObject({ installing: false, error: null, available: false });
  });

  it('does nothing while canInstall is absent', async () => {
    desktopUpdate.set({ ...DESKTOP_UPDATE_DEFAULTS, format: 'pkg', available: true, version: '26.10.40' });
    await installLocalUpdate();
    expect(servers.requests).toEqual([]);
  });

  it('asks the native installer for Windows and shows its refusal', async () => {
    bridge.answer('install_windows_update', () => {
      throw 'This installer is only available on Windows';
    });
    servers.status = { update_available: true, downloaded: true, latest_version: '26.10.40' };
    await checkLocalUpdate('windows');
    await installLocalUpdate();
    expect(bridge.calls.find((c) => c.cmd === 'install_windows_update')?.args).toEqual({ version: '26.10.40' });
    expect(get(desktopUpdate).error).toBe('This installer is only available on Windows');
  });
});
