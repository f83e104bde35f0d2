import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from '../platform/testBridge';
import { checkDesktopUpdate, installDesktopUpdate, resetDesktopUpdatesForTests } from './desktopUpdate';
import { resetLocalUpdatesForTests } from './localUpdate';
import { UPDATE_SERVER } from './server';
import { desktopUpdate, localUpdateStatus } from './state';
import { installFakeServers, type FakeServers } from './testServers';

const files = `${UPDATE_SERVER}/files`;
const appimage = (v: string) => `${files}/qel-desktop-${v}-x86_64.AppImage`;
const deb = (v: string) => `${files}/qel-desktop-${v}-x86_64.deb`;

let bridge: FakeBridge;
let servers: FakeServers;

function install(format: string) {
  bridge.answer('detect_install_target', { format, arch: 'x86_64' });
}

function offerFromUpdater(version: string, body: string | null = 'Notes') {
  bridge.answer('check_linux_appimage_update', { rid: 9, currentVersion: '26.10.37', version, body, date: null, rawJson: {} });
}

beforeEach(() => {
  bridge = installFakeBridge();
  servers = installFakeServers();
  bridge.answer('plugin:app|version', '26.10.37');
  bridge.answer('plugin:process|restart', null);
  bridge.answer('open_external', null);
  bridge.answer('check_linux_appimage_update', null);
  servers.listings['/linux/desktop/'] = [42, null, appimage('26.10.38'), deb('26.10.40'), appimage('26.10.39')];
  servers.listings['/linux/beta/desktop/'] = [appimage('26.11.1')];
});

afterEach(() => {
  resetDesktopUpdatesForTests();
  resetLocalUpdatesForTests();
  servers.restore();
  bridge.uninstall();
});

describe('checkDesktopUpdate', () => {
  it('offers the AppImage found in the listing, with the updater’s notes when it found the same version', async () => {
    install('appimage');
    offerFromUpdater('26.10.39');
    await checkDesktopUpdate(true);
    expect(get(desktopUpdate)).toEqual({
      available: true,
      version: '26.10.39',
      body: 'Notes',
      format: 'appimage',
      downloadUrl: appimage('26.10.39'),
      downloading: false,
      progress: 0,
      installing: false,
      error: null,
      channelWaiting: false,
    });
    expect(bridge.calls.find((c) => c.cmd === 'check_linux_appimage_update')?.args).toEqual({ channel: 'stable' });
    expect(get(localUpdateStatus)?.channel).toBe('stable');
  });

  it('offers a deb by its own newest package', async () => {
    install('deb');
    await checkDesktopUpdate(true);
    expect(get(desktopUpdate)).toMatchObject({ available: true, version: '26.10.40', downloadUrl: deb('26.10.40') });
    expect(bridge.calls.some((c) => c.cmd === 'check_linux_appimage_update')).toBe(false);
  });

  it.each([
    ['the same version', '26.10.37', false],
    ['an older version', '26.10.36', true],
  ])('with %s on the channel, shows the defaults (channelWaiting %s)', async (_, version, waiting) => {
    install('appimage');
    servers.listings['/linux/desktop/'] = [appimage(version)];
    await checkDesktopUpdate(true);
    expect(get(desktopUpdate)).toMatchObject({ available: false, version: null, format: 'appimage', channelWaiting: waiting });
  });

  it('reads the beta listing for beta, the stable one for any other channel', async () => {
    install('appimage');
    servers.status = { channel: 'beta' };
    await checkDesktopUpdate(true);
    expect(servers.requests).toContain(`GET ${UPDATE_SERVER}/linux/beta/desktop/`);
    expect(get(desktopUpdate).version).toBe('26.11.1');

    servers.status = { channel: 'nightly' };
    bridge.answer('check_linux_appimage_update', () => {
      throw 'Unknown update channel';
    });
    await checkDesktopUpdate(true);
    expect(servers.requests.at(-1)).toBe(`GET ${UPDATE_SERVER}/linux/desktop/`);
    // The updater failed: offered as a download to open instead.
    expect(get(desktopUpdate)).toMatchObject({ available: true, version: '26.10.39', body: null });
    await installDesktopUpdate();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'open_external', args: { url: appimage('26.10.39') } });
  });

  it('ignores an updater release of another version than the listing’s newest', async () => {
    install('appimage');
    offerFromUpdater('26.10.38');
    await checkDesktopUpdate(true);
    expect(get(desktopUpdate)).toMatchObject({ available: true, version: '26.10.39', body: null });
    await installDesktopUpdate();
    expect(bridge.calls.at(-1)?.cmd).toBe('open_external');
  });

  it.each([
    ['an unknown install format', () => install('unknown'), 'Updates are managed by your installation provider'],
    ['no package of the format', () => install('rpm'), 'No update package was found for this installation'],
    ['a listing answered with HTTP 500', () => ((servers.listingFailure = 500), install('deb')), 'Update server returned HTTP 500'],
    ['a listing that is no array', () => ((servers.listings['/linux/desktop/'] = { a: 1 }), install('deb')), 'Invalid update listing'],
  ])('fails a manual check for %s and stays silent in an automatic one', async (_, arrange, message) => {
    arrange();
    await expect(checkDesktopUpdate(true)).rejects.toThrow(message);
    await expect(checkDesktopUpdate(false)).resolves.toBeUndefined();
    expect(get(desktopUpdate).available).toBe(false);
  });

  it('asks nothing of the local daemon or the server for an unknown format', async () => {
    install('unknown');
    await checkDesktopUpdate(false);
    expect(servers.requests).toEqual([]);
  });

  it('stops at once while a download runs and leaves it alone', async () => {
    install('appimage');
    desktopUpdate.set({ ...get(desktopUpdate), available: true, version: '26.10.39', downloading: true, progress: 0.5 });
    await checkDesktopUpdate(true);
    expect(servers.requests).toEqual([]);
    expect(get(desktopUpdate)).toMatchObject({ downloading: true, progress: 0.5 });
  });
});

describe('installDesktopUpdate', () => {
  it('downloads and installs the AppImage with progress, then restarts', async () => {
    install('appimage');
    offerFromUpdater('26.10.39');
    await checkDesktopUpdate(true);
    const seen: unknown[] = [];
    const unsubscribe = desktopUpdate.subscribe((s) => seen.push([s.downloading, s.progress, s.installing]));
    bridge.answer('plugin:updater|download_and_install', (a: Record<string, unknown>) => {
      const id = a.onEvent as number;
      expect(a.rid).toBe(9);
      bridge.fire(id, { event: 'Started', data: { contentLength: 200 } });
      bridge.fire(id, { event: 'Progress', data: { chunkLength: 50 } });
      bridge.fire(id, { event: 'Progress', data: { chunkLength: 150 } });
      bridge.fire(id, { event: 'Finished' });
      return null;
    });
    await installDesktopUpdate();
    unsubscribe();
    expect(seen).toContainEqual([true, 0.25, false]);
    expect(seen).toContainEqual([true, 1, false]);
    expect(seen.at(-1)).toEqual([false, 1, true]);
    expect(bridge.calls.at(-1)?.cmd).toBe('plugin:process|restart');
  });

  it('keeps progress at 0 without a size and shows the updater’s refusal', async () => {
    install('appimage');
    offerFromUpdater('26.10.39');
    await checkDesktopUpdate(true);
    bridge.answer('plugin:updater|download_and_install', (a: Record<string, unknown>) => {
      bridge.fire(a.onEvent as number, { event: 'Started', data: {} });
      bridge.fire(a.onEvent as number, { event: 'Progress', data: { chunkLength: 50 } });
      expect(get(desktopUpdate).progress).toBe(0);
      throw 'The update is signed with another key';
    });
    await installDesktopUpdate();
    expect(get(desktopUpdate)).toMatchObject({
      available: true,
      downloading: false,
      installing: false,
      error: 'The update is signed with another key',
    });
    expect(bridge.calls.some((c) => c.cmd === 'plugin:process|restart')).toBe(false);
  });

  it('opens a deb’s address and reports a refused address with the fixed text', async () => {
    install('deb');
    await checkDesktopUpdate(true);
    await installDesktopUpdate();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'open_external', args: { url: deb('26.10.40') } });
    bridge.answer('open_external', () => {
      throw 'Only https links can be opened';
    });
    await installDesktopUpdate();
    expect(get(desktopUpdate).error).toBe('Could not open download page');
  });
});
