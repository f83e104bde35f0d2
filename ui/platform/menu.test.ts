import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from './testBridge';
import { CheckMenuItem, Menu, MenuItem, PredefinedMenuItem, Submenu } from './menu';

let bridge: FakeBridge;
let nextRid: number;

beforeEach(() => {
  bridge = installFakeBridge();
  nextRid = 10;
  bridge.answer('plugin:menu|new', (a: Record<string, unknown>) => {
    const options = a.options as { id?: string };
    return [nextRid++, options.id ?? `gen-${nextRid}`];
  });
  bridge.answer('plugin:resources|close', null);
});
afterEach(() => bridge.uninstall());

const menuCalls = () => bridge.calls.filter((c) => c.cmd === 'plugin:menu|new').map((c) => c.args);

describe('menu items', () => {
  it('sends the options as given and runs the action with the item id on a click', async () => {
    const clicked: string[] = [];
    const item = await MenuItem.new({ id: 'reconnect', text: 'Connect to de_fra_01', enabled: true, action: (id) => clicked.push(id) });
    const [args] = menuCalls();
    expect(args).toEqual({
      kind: 'MenuItem',
      options: { id: 'reconnect', text: 'Connect to de_fra_01', enabled: true },
      handler: expect.any(Number),
    });
    bridge.fire(args!.handler as number, 'reconnect');
    expect(clicked).toEqual(['reconnect']);
    expect(item.ref()).toEqual([10, 'MenuItem']);

    await item.close();
    expect(bridge.callbacks.has(args!.handler as number)).toBe(false);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'plugin:resources|close', args: { rid: 10 } });
  });

  it('items without an action register no callback; a failed create releases its callback', async () => {
    await MenuItem.new({ id: 'status', text: 'Disconnected', enabled: false });
    expect(menuCalls()[0]).not.toHaveProperty('handler');

    bridge.answer('plugin:menu|new', () => {
      throw 'invalid args `options` for command `plugin:menu|new`: `text` must be a string';
    });
    await expect(MenuItem.new({ text: 'x', action: () => undefined })).rejects.toBe(
      'invalid args `options` for command `plugin:menu|new`: `text` must be a string',
    );
    expect(bridge.callbacks.size).toBe(0);
  });

  it('check items, separators and item state commands carry their kind', async () => {
    const check = await CheckMenuItem.new({ id: 'ks', text: 'Kill switch', checked: true });
    const sep = await PredefinedMenuItem.new();
    expect(menuCalls()[0]!.options).toEqual({ id: 'ks', text: 'Kill switch', checked: true });
    expect(menuCalls()[1]).toEqual({ kind: 'Predefined', options: { item: 'Separator' } });
    expect(sep.kind).toBe('Predefined');

    bridge.answer('plugin:menu|set_checked', null);
    bridge.answer('plugin:menu|is_checked', true);
    await check.setChecked(false);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'plugin:menu|set_checked', args: { rid: 10, kind: 'Check', checked: false } });
    expect(await check.isChecked()).toBe(true);
  });
});

describe('menus', () => {
  it('makes items from options first, then the menu from their refs', async () => {
    const quit = await MenuItem.new({ id: 'quit', text: 'Quit' });
    const menu = await Menu.new({ items: [{ id: 'status', text: 'Disconnected', enabled: false }, { item: 'Separator' }, quit] });
    const calls = menuCalls();
    expect(calls.map((c) => c.kind)).toEqual(['MenuItem', 'MenuItem', 'Predefined', 'Menu']);
    expect(calls[3]!.options).toEqual({ items: [[11, 'MenuItem'], [12, 'Predefined'], [10, 'MenuItem']] });
    expect(menu.ref()).toEqual([13, 'Menu']);
  });

  it('reads items back as instances of their kind and passes errors through as text', async () => {
    const menu = await Menu.new();
    bridge.answer('plugin:menu|items', [
      { rid: 3, id: 'a', kind: 'MenuItem' },
      { rid: 4, id: 'b', kind: 'Check' },
      { rid: 5, id: 'c', kind: 'Submenu' },
    ]);
    const items = await menu.items();
    expect(items.map((i) => i.constructor)).toEqual([MenuItem, CheckMenuItem, Submenu]);
    expect(bridge.calls.at(-1)!.args).toEqual({ rid: menu.rid, kind: 'Menu' });

    bridge.answer('plugin:menu|insert', () => {
      throw 'position 9 is past the end of the menu (3 items)';
    });
    await expect(menu.insert(items[0]!, 9)).rejects.toBe('position 9 is past the end of the menu (3 items)');
    expect(bridge.calls.at(-1)!.args).toEqual({ rid: menu.rid, kind: 'Menu', items: [[3, 'MenuItem']], position: 9 });
  });

  it('submenus take their items at creation and address themselves as Submenu', async () => {
    const sub = await Submenu.new({ id: 'more', text: 'More', items: [{ id: 'x', text: 'X' }] });
    expect(menuCalls()[1]).toEqual({ kind: 'Submenu', options: { text: 'More', items: [[10, 'MenuItem']], id: 'more' } });
    bridge.answer('plugin:menu|remove_at', null);
    expect(await sub.removeAt(0)).toBeNull();
    expect(bridge.calls.at(-1)!.args).toEqual({ rid: sub.rid, kind: 'Submenu', position: 0 });
  });
});
