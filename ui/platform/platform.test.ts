import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from './testBridge';
import { emit, listen, once } from './event';
import { getIdentifier, getName, getVersion } from './app';
import { exit, relaunch } from './process';
import { openUrl, revealItemInDir } from './opener';
import { writeText } from './clipboard';
import { Image } from './image';
import { TrayIcon } from './tray';
import { Menu } from './menu';
import { check } from './updater';
import { getCurrentWindow } from './window';
import * as native from './native';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

const last = () => bridge.calls.at(-1);

describe('events', () => {
  it('listen delivers until unlistened; once delivers one event', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<string>('os-color-scheme', (e) => seen.push(e.payload));
    const single: unknown[] = [];
    await once('os-color-scheme', (e) => single.push(e.payload));
    bridge.emitNative('os-color-scheme', 'dark');
    bridge.emitNative('os-color-scheme', 'light');
    unlisten();
    unlisten();
    bridge.emitNative('os-color-scheme', 'dark');
    expect(seen).toEqual(['dark', 'light']);
    expect(single).toEqual(['dark']);
    expect(bridge.listenerCount('os-color-scheme')).toBe(0);

    await emit('ping', { n: 1 });
    expect(last()).toEqual({ cmd: 'plugin:event|emit', args: { event: 'ping', payload: { n: 1 } } });
  });

  it('the window theme change is the shell event "window-theme-changed"', async () => {
    const themes: string[] = [];
    await getCurrentWindow().onThemeChanged((e) => themes.push(e.payload));
    bridge.emitNative('window-theme-changed', 'dark');
    expect(themes).toEqual(['dark']);
  });
});

describe('plugin commands', () => {
  it('send their arguments in the shapes the shell reads', async () => {
    for (const cmd of ['plugin:app|name', 'plugin:app|version', 'plugin:app|identifier']) bridge.answer(cmd, cmd);
    for (const cmd of ['plugin:process|exit', 'plugin:process|restart', 'plugin:opener|open_url',
      'plugin:opener|reveal_item_in_dir', 'plugin:clipboard-manager|write_text']) bridge.answer(cmd, null);

    expect(await getName()).toBe('plugin:app|name');
    expect(await getVersion()).toBe('plugin:app|version');
    expect(await getIdentifier()).toBe('plugin:app|identifier');
    await exit();
    expect(last()!.args).toEqual({ code: 0 });
    await relaunch();
    expect(last()!.cmd).toBe('plugin:process|restart');
    await openUrl('https://example.com/a_b');
    expect(last()!.args).toEqual({ url: 'https://example.com/a_b' });
    await revealItemInDir('/home/u/Downloads/log.txt');
    expect(last()!.args).toEqual({ paths: ['/home/u/Downloads/log.txt'] });
    await writeText('report');
    expect(last()).toEqual({ cmd: 'plugin:clipboard-manager|write_text', args: { text: 'report' } });
  });

  it('reject with the shell text itself, not an Error', async () => {
    bridge.answer('plugin:opener|open_url', () => {
      throw 'Not allowed to open url file:///etc/passwd';
    });
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');
    await expect(getName()).rejects.toBe('Command plugin:app|name not found');
  });

  it('images go over as plain byte arrays and come back as Uint8Array', async () => {
    bridge.answer('plugin:image|new', 7);
    bridge.answer('plugin:image|rgba', [1, 2, 3, 4]);
    const image = await Image.new(new Uint8Array([1, 2, 3, 4]), 1, 1);
    expect(last()!.args).toEqual({ rgba: [1, 2, 3, 4], width: 1, height: 1 });
    expect(await image.rgba()).toEqual(new Uint8Array([1, 2, 3, 4]));
  });
});

describe('tray', () => {
  it('is null without a tray icon', async () => {
    bridge.answer('plugin:tray|get_by_id', null);
    expect(await TrayIcon.getById('main')).toBeNull();
  });

  it('sets menu, tooltip and icon; PNG bytes become a short-lived image', async () => {
    bridge.answer('plugin:tray|get_by_id', 3);
    for (const cmd of ['set_menu', 'set_tooltip', 'set_icon']) bridge.answer(`plugin:tray|${cmd}`, null);
    bridge.answer('plugin:image|from_bytes', 8);
    bridge.answer('plugin:resources|close', null);
    const tray = (await TrayIcon.getById('main'))!;
    await tray.setMenu(new Menu(5, 'm'));
    expect(last()!.args).toEqual({ rid: 3, menu: [5, 'Menu'] });
    await tray.setTooltip('Connected: x \u00b7 2 unread');
    expect(last()!.args).toEqual({ rid: 3, tooltip: 'Connected: x \u00b7 2 unread' });

    await tray.setIcon(new Uint8Array([137, 80, 78, 71]));
    expect(bridge.calls.slice(-3)).toEqual([
      { cmd: 'plugin:image|from_bytes', args: { bytes: [137, 80, 78, 71] } },
      { cmd: 'plugin:tray|set_icon', args: { rid: 3, icon: 8 } },
      { cmd: 'plugin:resources|close', args: { rid: 8 } },
    ]);

    bridge.answer('plugin:tray|set_icon', () => {
      throw 'cannot write the tray icon';
    });
    await expect(tray.setIcon([1])).rejects.toBe('cannot write the tray icon');
    expect(last()).toEqual({ cmd: 'plugin:resources|close', args: { rid: 8 } }); // released on failure too
  });
});

describe('updater', () => {
  it('answers null or an Update with its progress callback released afterwards', async () => {
    bridge.answer('plugin:updater|check', null);
    expect(await check()).toBeNull();
    bridge.answer('plugin:updater|check', { rid: 4, currentVersion: '1', version: '2', rawJson: {} });
    const update = (await check())!;
    const events: unknown[] = [];
    bridge.answer('plugin:updater|download_and_install', (a: Record<string, unknown>) => {
      bridge.fire(a.onEvent as number, { event: 'Finished' });
      return null;
    });
    await update.downloadAndInstall((e) => events.push(e));
    expect(events).toEqual([{ event: 'Finished' }]);
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('native commands', () => {
  it('use the command names and argument keys of the shell', async () => {
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => native.openExternal('https://x'), 'open_external', { url: 'https://x' }],
      [() => native.osColorScheme(), 'os_color_scheme', {}],
      [() => native.defaultGateway(), 'default_gateway', {}],
      [() => native.setUnreadBadge(3), 'set_unread_badge', { count: 3 }],
      [() => native.readDriverRepair(), 'read_driver_repair', {}],
      [() => native.startDriverRepair(), 'start_driver_repair', {}],
      [() => native.detectInstallTarget(), 'detect_install_target', {}],
      [() => native.installWindowsUpdate('1.2'), 'install_windows_update', { version: '1.2' }],
      [() => native.saveSupportAttachment('a.png', new Uint8Array([0, 255])), 'save_support_attachment', { name: 'a.png', data: { $bytes: 'AP8=' } }],
      [() => native.saveSupportAttachment('b.bin', [1, 2]), 'save_support_attachment', { name: 'b.bin', data: { $bytes: 'AQI=' } }],
      [() => native.checkLinuxAppimageUpdate('beta'), 'check_linux_appimage_update', { channel: 'beta' }],
      [() => native.getSecretPassword('10.0.0.1:9847'), 'secret_get_password', { host: '10.0.0.1:9847' }],
      [() => native.setSecretPassword('h', 'p'), 'secret_set_password', { host: 'h', password: 'p' }],
      [() => native.deleteSecretPassword('h'), 'secret_delete_password', { host: 'h' }],
    ];
    for (const [run, cmd, args] of cases) {
      bridge.answer(cmd, null);
      await run();
      expect(last()).toEqual({ cmd, args });
    }
    bridge.answer('start_driver_repair', () => {
      throw 'VPN driver repair is only available on Windows';
    });
    await expect(native.startDriverRepair()).rejects.toBe('VPN driver repair is only available on Windows');
  });
});
