// The tray icon "main", which the shell creates at start. Without a tray
// (no tray library on the desktop) `getById` answers null.
import { invoke } from './core';
import { Image, type Bytes } from './image';
import type { Menu } from './menu';
import { Resource } from './resources';

export class TrayIcon extends Resource {
  constructor(
    rid: number,
    readonly id: string,
  ) {
    super(rid);
  }

  static async getById(id: string): Promise<TrayIcon | null> {
    const rid = await invoke<number | null>('plugin:tray|get_by_id', { id });
    return rid === null ? null : new TrayIcon(rid, id);
  }

  static async removeById(id: string): Promise<void> {
    await invoke<null>('plugin:tray|remove_by_id', { id });
  }

  private async call(command: string, args: Record<string, unknown>): Promise<void> {
    await invoke<null>(`plugin:tray|${command}`, { rid: this.rid, ...args });
  }

  /** An image, or PNG/JPEG bytes; null goes back to the configured icon. */
  async setIcon(icon: Image | Bytes | null): Promise<void> {
    if (icon === null || icon instanceof Image) {
      await this.call('set_icon', { icon: icon ? icon.rid : null });
      return;
    }
    const image = await Image.fromBytes(icon);
    try {
      await this.call('set_icon', { icon: image.rid });
    } finally {
      await image.close().catch(() => undefined);
    }
  }

  async setMenu(menu: Menu | null): Promise<void> {
    await this.call('set_menu', { menu: menu ? menu.ref() : null });
  }

  async setTooltip(tooltip: string | null): Promise<void> {
    await this.call('set_tooltip', { tooltip });
  }

  async setTitle(title: string | null): Promise<void> {
    await this.call('set_title', { title });
  }

  async setVisible(visible: boolean): Promise<void> {
    await this.call('set_visible', { visible });
  }

  async setTempDirPath(path: string | null): Promise<void> {
    await this.call('set_temp_dir_path', { path });
  }

  async setIconAsTemplate(asTemplate: boolean): Promise<void> {
    await this.call('set_icon_as_template', { asTemplate });
  }

  async setShowMenuOnLeftClick(onLeft: boolean): Promise<void> {
    await this.call('set_show_menu_on_left_click', { onLeft });
  }
}
