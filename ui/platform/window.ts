import { invoke } from './core';
import { listen, type Event, type UnlistenFn } from './event';

export type Theme = 'light' | 'dark';

/** Sent by the shell when the desktop's theme turns dark or light. */
export const THEME_CHANGED_EVENT = 'window-theme-changed';

export interface PhysicalSize {
  width: number;
  height: number;
}

/** The window this page lives in. */
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  show(): Promise<void> { return this.call('show'); }
  hide(): Promise<void> { return this.call('hide'); }
  minimize(): Promise<void> { return this.call('minimize'); }
  unminimize(): Promise<void> { return this.call('unminimize'); }
  setFocus(): Promise<void> { return this.call('set_focus'); }
  close(): Promise<void> { return this.call('close'); }
  startDragging(): Promise<void> { return this.call('start_dragging'); }
  isVisible(): Promise<boolean> { return this.call('is_visible'); }
  isMinimized(): Promise<boolean> { return this.call('is_minimized'); }
  isFocused(): Promise<boolean> { return this.call('is_focused'); }
  isDecorated(): Promise<boolean> { return this.call('is_decorated'); }
  isResizable(): Promise<boolean> { return this.call('is_resizable'); }
  innerSize(): Promise<PhysicalSize> { return this.call('inner_size'); }
  outerSize(): Promise<PhysicalSize> { return this.call('outer_size'); }
  scaleFactor(): Promise<number> { return this.call('scale_factor'); }
  title(): Promise<string> { return this.call('title'); }
  theme(): Promise<Theme | null> { return this.call('theme'); }

  /** Calls `handler` with "dark" or "light" whenever the desktop theme changes. */
  onThemeChanged(handler: (event: Event<Theme>) => void): Promise<UnlistenFn> {
    return listen<Theme>(THEME_CHANGED_EVENT, handler);
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow('main');
}
