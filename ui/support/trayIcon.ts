// The tray icon: the brand mark in green (connected) or blue (not), with a
// red dot at the top right while something is unread. The icon is set only
// when that state changes; the dotted pixels are made once per colour.

import { Image } from '../platform/image';
import type { TrayIcon } from '../platform/tray';
import connectedPng from './tray/connected.png?inline';
import disconnectedPng from './tray/disconnected.png?inline';

export interface Pixels {
  rgba: Uint8Array;
  width: number;
  height: number;
}

const INSIDE = [220, 38, 38, 255];
const RIM = [255, 255, 255, 255];

/** The dot's radius and centre on a w × h image: touching the top and right edges. */
export function dotGeometry(width: number, height: number): { r: number; cx: number; cy: number } {
  const r = 0.19 * Math.min(width, height);
  return { r, cx: width - r, cy: r };
}

/** Paints the dot into RGBA pixels (rows from the top), replacing what is there. */
export function paintDot(rgba: Uint8Array, width: number, height: number): void {
  const { r, cx, cy } = dotGeometry(width, height);
  const x0 = Math.max(0, Math.floor(cx - r));
  const y1 = Math.min(height, Math.ceil(cy + r));
  for (let y = 0; y < y1; y++) {
    for (let x = x0; x < width; x++) {
      const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d > r) continue;
      rgba.set(d <= r - 1 ? INSIDE : RIM, (y * width + x) * 4);
    }
  }
}

function decodeDataUrl(url: string): Uint8Array {
  const binary = atob(url.slice(url.indexOf(',') + 1));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** What the native side is asked to do; the real tray and image modules by default. */
export interface TrayIconOps {
  setIcon(tray: TrayIcon, icon: Uint8Array | Pixels): Promise<void>;
  decode(png: Uint8Array): Promise<Pixels>;
}

const nativeOps: TrayIconOps = {
  async setIcon(tray, icon) {
    if (icon instanceof Uint8Array) {
      await tray.setIcon(icon);
      return;
    }
    const image = await Image.new(icon.rgba, icon.width, icon.height);
    try {
      await tray.setIcon(image);
    } finally {
      await image.close().catch(() => undefined);
    }
  },
  async decode(png) {
    const image = await Image.fromBytes(png);
    try {
      const { width, height } = await image.size();
      return { rgba: await image.rgba(), width, height };
    } finally {
      await image.close().catch(() => undefined);
    }
  },
};

const iconKey = (connected: boolean, unread: boolean) => `${connected}:${unread}`;

export class TrayIconState {
  private png = new Map<boolean, Uint8Array>();
  private dotted = new Map<boolean, Pixels>();
  private lastKey: string | null = null;

  constructor(
    private readonly ops: TrayIconOps = nativeOps,
    private readonly images: Record<'connected' | 'disconnected', string> = {
      connected: connectedPng,
      disconnected: disconnectedPng,
    },
  ) {}

  matches(connected: boolean, unread: boolean): boolean {
    return this.lastKey === iconKey(connected, unread);
  }

  async set(tray: TrayIcon, connected: boolean, unread: boolean): Promise<void> {
    const key = iconKey(connected, unread);
    if (key === this.lastKey) return;
    try {
      let png = this.png.get(connected);
      if (!png) {
        png = decodeDataUrl(this.images[connected ? 'connected' : 'disconnected']);
        this.png.set(connected, png);
      }
      if (!unread) {
        await this.ops.setIcon(tray, png);
      } else {
        let dotted = this.dotted.get(connected);
        if (!dotted) {
          dotted = await this.ops.decode(png);
          paintDot(dotted.rgba, dotted.width, dotted.height);
          this.dotted.set(connected, dotted);
        }
        await this.ops.setIcon(tray, dotted);
      }
      this.lastKey = key;
    } catch (e) {
      console.warn('Tray setIcon failed:', e);
    }
  }
}

const trayIcon = new TrayIconState();

export function setTrayIcon(tray: TrayIcon, connected: boolean, unread: boolean): Promise<void> {
  return trayIcon.set(tray, connected, unread);
}

export function trayIconMatches(connected: boolean, unread: boolean): boolean {
  return trayIcon.matches(connected, unread);
}
