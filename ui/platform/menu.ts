// Native menus: a Menu holds items (plain, check, separator, submenu). Every
// item has an id; picking it calls its action with that id. Texts are shown
// exactly as given (no mnemonics: underscores stay).
import { invoke, transformCallback, unregisterCallback } from './core';
import { Image } from './image';
import { Resource } from './resources';

export type ItemKind = 'MenuItem' | 'Check' | 'Predefined' | 'Submenu';
export type MenuKind = 'Menu' | ItemKind;
type Ref = [number, MenuKind];

/** How the native side describes an item it holds. */
interface ItemInfo {
  rid: number;
  id: string;
  kind: ItemKind;
}

export interface MenuItemOptions {
  id?: string;
  text: string;
  enabled?: boolean;
  accelerator?: string;
  action?: (id: string) => void;
}

export interface CheckMenuItemOptions extends MenuItemOptions {
  checked?: boolean;
}

export interface PredefinedMenuItemOptions {
  /** Only the separator exists on this desktop. */
  item: 'Separator';
}

export interface SubmenuOptions {
  id?: string;
  text: string;
  enabled?: boolean;
  items?: readonly (MenuItemBase | ItemOptions)[];
}

export type ItemOptions = MenuItemOptions | CheckMenuItemOptions | PredefinedMenuItemOptions | SubmenuOptions;

async function create(kind: MenuKind, options: Record<string, unknown>, action?: (id: string) => void): Promise<[number, string]> {
  const handler = action ? transformCallback<string>((id) => action(id)) : undefined;
  const args: Record<string, unknown> = { kind, options };
  if (handler !== undefined) args.handler = handler;
  try {
    const [rid, id] = await invoke<[number, string]>('plugin:menu|new', args);
    if (handler !== undefined) handlers.set(rid, handler);
    return [rid, id];
  } catch (e) {
    if (handler !== undefined) unregisterCallback(handler);
    throw e;
  }
}

// The page callbacks of items, by resource id, released with the item.
const handlers = new Map<number, number>();

function plainOptions(o: MenuItemOptions | CheckMenuItemOptions): Record<string, unknown> {
  const out: Record<string, unknown> = { text: o.text };
  if (o.id !== undefined) out.id = o.id;
  if (o.enabled !== undefined) out.enabled = o.enabled;
  if (o.accelerator !== undefined) out.accelerator = o.accelerator;
  if ('checked' in o && o.checked !== undefined) out.checked = o.checked;
  return out;
}

/** Turns item options into an item; items pass through. */
async function toItem(item: MenuItemBase | ItemOptions): Promise<MenuItemBase> {
  if (item instanceof MenuItemBase) return item;
  if ('item' in item) return PredefinedMenuItem.new(item);
  if ('items' in item) return Submenu.new(item);
  if ('checked' in item) return CheckMenuItem.new(item);
  return MenuItem.new(item);
}

async function toRefs(items: MenuItemBase | ItemOptions | readonly (MenuItemBase | ItemOptions)[]): Promise<Ref[]> {
  const list = Array.isArray(items) ? items : [items as MenuItemBase | ItemOptions];
  const refs: Ref[] = [];
  for (const item of list) refs.push((await toItem(item)).ref());
  return refs;
}

function fromInfo(info: ItemInfo): MenuItemBase {
  switch (info.kind) {
    case 'Check':
      return new CheckMenuItem(info.rid, info.id);
    case 'Predefined':
      return new PredefinedMenuItem(info.rid, info.id);
    case 'Submenu':
      return new Submenu(info.rid, info.id);
    default:
      return new MenuItem(info.rid, info.id);
  }
}

export abstract class MenuItemBase extends Resource {
  constructor(
    rid: number,
    readonly id: string,
    readonly kind: ItemKind,
  ) {
    super(rid);
  }

  ref(): Ref {
    return [this.rid, this.kind];
  }

  protected call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:menu|${command}`, { rid: this.rid, kind: this.kind, ...args });
  }

  override async close(): Promise<void> {
    const handler = handlers.get(this.rid);
    if (handler !== undefined) {
      handlers.delete(this.rid);
      unregisterCallback(handler);
    }
    await super.close();
  }
}

/** Shared by the items that show text. */
abstract class TextItem extends MenuItemBase {
  text(): Promise<string> {
    return this.call('text');
  }
  async setText(text: string): Promise<void> {
    await this.call('set_text', { text });
  }
  isEnabled(): Promise<boolean> {
    return this.call('is_enabled');
  }
  async setEnabled(enabled: boolean): Promise<void> {
    await this.call('set_enabled', { enabled });
  }
}

export class MenuItem extends TextItem {
  constructor(rid: number, id: string) {
    super(rid, id, 'MenuItem');
  }

  static async new(options: MenuItemOptions): Promise<MenuItem> {
    const [rid, id] = await create('MenuItem', plainOptions(options), options.action);
    return new MenuItem(rid, id);
  }

  async setAccelerator(accelerator: string | null): Promise<void> {
    await this.call('set_accelerator', { accelerator });
  }

  async setIcon(icon: Image | null): Promise<void> {
    await this.call('set_icon', { icon: icon ? icon.rid : null });
  }
}

export class CheckMenuItem extends TextItem {
  constructor(rid: number, id: string) {
    super(rid, id, 'Check');
  }

  static async new(options: CheckMenuItemOptions): Promise<CheckMenuItem> {
    const [rid, id] = await create('Check', plainOptions(options), options.action);
    return new CheckMenuItem(rid, id);
  }

  isChecked(): Promise<boolean> {
    return this.call('is_checked');
  }
  async setChecked(checked: boolean): Promise<void> {
    await this.call('set_checked', { checked });
  }
  async setAccelerator(accelerator: string | null): Promise<void> {
    await this.call('set_accelerator', { accelerator });
  }
}

export class PredefinedMenuItem extends MenuItemBase {
  constructor(rid: number, id: string) {
    super(rid, id, 'Predefined');
  }

  static async new(options: PredefinedMenuItemOptions = { item: 'Separator' }): Promise<PredefinedMenuItem> {
    const [rid, id] = await create('Predefined', { item: options.item });
    return new PredefinedMenuItem(rid, id);
  }
}

type Call = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type Items = MenuItemBase | ItemOptions | readonly (MenuItemBase | ItemOptions)[];

/** What menus and submenus do with their items. */
class ItemList {
  constructor(private readonly call: Call) {}

  async append(items: Items): Promise<void> {
    await this.call('append', { items: await toRefs(items) });
  }
  async prepend(items: Items): Promise<void> {
    await this.call('prepend', { items: await toRefs(items) });
  }
  async insert(items: Items, position: number): Promise<void> {
    await this.call('insert', { items: await toRefs(items), position });
  }
  async remove(item: MenuItemBase): Promise<void> {
    await this.call('remove', { item: item.ref() });
  }
  async removeAt(position: number): Promise<MenuItemBase | null> {
    const info = await this.call<ItemInfo | null>('remove_at', { position });
    return info ? fromInfo(info) : null;
  }
  async items(): Promise<MenuItemBase[]> {
    return (await this.call<ItemInfo[]>('items')).map(fromInfo);
  }
  async get(id: string): Promise<MenuItemBase | null> {
    const info = await this.call<ItemInfo | null>('get', { id });
    return info ? fromInfo(info) : null;
  }
  async popup(at?: { x: number; y: number }, window?: string): Promise<void> {
    const args: Record<string, unknown> = {};
    if (at) args.at = at;
    if (window) args.window = window;
    await this.call('popup', args);
  }
}

export class Submenu extends TextItem {
  readonly #items = new ItemList((command, args) => this.call(command, args));

  constructor(rid: number, id: string) {
    super(rid, id, 'Submenu');
  }

  static async new(options: SubmenuOptions): Promise<Submenu> {
    const o: Record<string, unknown> = { text: options.text, items: await toRefs(options.items ?? []) };
    if (options.id !== undefined) o.id = options.id;
    if (options.enabled !== undefined) o.enabled = options.enabled;
    const [rid, id] = await create('Submenu', o);
    return new Submenu(rid, id);
  }

  async setIcon(icon: Image | null): Promise<void> {
    await this.call('set_icon', { icon: icon ? icon.rid : null });
  }

  append(items: Items): Promise<void> { return this.#items.append(items); }
  prepend(items: Items): Promise<void> { return this.#items.prepend(items); }
  insert(items: Items, position: number): Promise<void> { return this.#items.insert(items, position); }
  remove(item: MenuItemBase): Promise<void> { return this.#items.remove(item); }
  removeAt(position: number): Promise<MenuItemBase | null> { return this.#items.removeAt(position); }
  items(): Promise<MenuItemBase[]> { return this.#items.items(); }
  get(id: string): Promise<MenuItemBase | null> { return this.#items.get(id); }
}

export class Menu extends Resource {
  readonly #items = new ItemList((command, args = {}) =>
    invoke(`plugin:menu|${command}`, { rid: this.rid, kind: 'Menu', ...args }),
  );

  constructor(
    rid: number,
    readonly id: string,
  ) {
    super(rid);
  }

  static async new(options: { id?: string; items?: readonly (MenuItemBase | ItemOptions)[] } = {}): Promise<Menu> {
    const o: Record<string, unknown> = { items: await toRefs(options.items ?? []) };
    if (options.id !== undefined) o.id = options.id;
    const [rid, id] = await create('Menu', o);
    return new Menu(rid, id);
  }

  ref(): [number, 'Menu'] {
    return [this.rid, 'Menu'];
  }

  append(items: Items): Promise<void> { return this.#items.append(items); }
  prepend(items: Items): Promise<void> { return this.#items.prepend(items); }
  insert(items: Items, position: number): Promise<void> { return this.#items.insert(items, position); }
  remove(item: MenuItemBase): Promise<void> { return this.#items.remove(item); }
  removeAt(position: number): Promise<MenuItemBase | null> { return this.#items.removeAt(position); }
  items(): Promise<MenuItemBase[]> { return this.#items.items(); }
  get(id: string): Promise<MenuItemBase | null> { return this.#items.get(id); }
  /** Opens the menu at the pointer, or at a position in the window. */
  popup(at?: { x: number; y: number }, window?: string): Promise<void> { return this.#items.popup(at, window); }
}
