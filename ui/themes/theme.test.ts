// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type ThemeModule = typeof import('./theme');

// The page's colour-scheme media query, controlled by the test.
let mediaDark = true;
let mediaListeners: Array<() => void> = [];
let mediaThrows = false;

function installMatchMedia() {
  window.matchMedia = ((query: string) => {
    if (mediaThrows) throw new Error('no media queries');
    return {
      matches: query.includes('dark') ? mediaDark : false,
      media: query,
      addEventListener: (_: string, fn: () => void) => mediaListeners.push(fn),
      removeEventListener: () => {},
    } as unknown as MediaQueryList;
  }) as typeof window.matchMedia;
}

// A stand-in for the native side behind window.__QEL__.
interface FakeNative {
  calls: string[];
  osAnswer: unknown;
  windowTheme: unknown;
  listenFails: boolean;
  emit(event: string, payload: unknown): void;
}

function installNative(over: Partial<FakeNative> = {}): FakeNative {
  const handlers = new Map<string, (m: { event: string; id: number; payload: unknown }) => void>();
  const native: FakeNative = {
    calls: [],
    osAnswer: null,
    windowTheme: null,
    listenFails: false,
    emit(event, payload) {
      handlers.get(event)?.({ event, id: 1, payload });
    },
    ...over,
  };
  (window as unknown as { __QEL__: unknown }).__QEL__ = {
    invoke: async (cmd: string) => {
      native.calls.push(cmd);
      if (cmd === 'os_color_scheme') return native.osAnswer;
      if (cmd === 'plugin:window|theme') return native.windowTheme;
      throw `Command ${cmd} not found`;
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
    event: {
      listen: async (event: string, handler: (m: { event: string; id: number; payload: unknown }) => void) => {
        native.calls.push(`listen:${event}`);
        if (native.listenFails) throw 'Command plugin:event|listen not allowed by ACL';
        handlers.set(event, handler);
        return async () => {};
      },
      emit: async () => {},
    },
  };
  return native;
}

async function freshModule(storage: Record<string, string> = {}): Promise<ThemeModule> {
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  return import('./theme');
}

const applied = () => document.documentElement.getAttribute('data-theme');
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  mediaDark = true;
  mediaThrows = false;
  mediaListeners = [];
  installMatchMedia();
  document.documentElement.removeAttribute('data-theme');
  delete (window as unknown as { __QEL__?: unknown }).__QEL__;
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('resolving the theme from storage and the desktop', () => {
  const cases: Array<[string, Record<string, string>, boolean, string]> = [
    ['empty storage, dark desktop', {}, true, 'midnight'],
    ['empty storage, light desktop', {}, false, 'daylight'],
    ['a fixed theme ignores the desktop', { 'qel.theme': 'dracula' }, false, 'dracula'],
    ['an unknown selection counts as system', { 'qel.theme': 'sepia' }, false, 'daylight'],
    ['a dark theme stored as the light pick is ignored', { 'qel.theme.light': 'midnight' }, false, 'daylight'],
    ['a valid dark pick', { 'qel.theme.dark': 'nord' }, true, 'nord'],
    ['the stored desktop scheme wins over the media query', { 'qel.theme.os': 'light' }, true, 'daylight'],
    ['a malformed stored scheme falls back to the media query', { 'qel.theme.os': 'Dark' }, false, 'daylight'],
  ];
  it.each(cases)('%s', async (_name, storage, dark, expected) => {
    mediaDark = dark;
    const m = await freshModule(storage);
    expect(get(m.themeId)).toBe(expected);
    m.applyTheme();
    expect(applied()).toBe(expected);
  });

  it('treats failing storage as empty and a failing media query as dark', async () => {
    const m = await freshModule();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    mediaThrows = true;
    expect(m.readThemeSelection()).toBe('system');
    expect(m.applyTheme()).toBe('midnight');
    m.setThemeSelection('pastel'); // the write fails silently; the store still follows
    expect(get(m.themeSelection)).toBe('pastel');
  });
});

describe('choosing themes', () => {
  it('stores the selection and applies it; bad ids change nothing', async () => {
    const m = await freshModule();
    m.setThemeSelection('tokyo-night');
    expect(localStorage.getItem('qel.theme')).toBe('tokyo-night');
    expect(applied()).toBe('tokyo-night');
    m.setThemeSelection('not-a-theme');
    expect(localStorage.getItem('qel.theme')).toBe('tokyo-night');
    expect(get(m.themeSelection)).toBe('tokyo-night');
    m.setThemeSelection('system');
    expect(applied()).toBe('midnight');
  });

  it('changes the pick of the other scheme without a visible change until the desktop turns', async () => {
    mediaDark = false;
    const m = await freshModule();
    m.applyTheme();
    m.setSchemeTheme('dark', 'dracula');
    expect(localStorage.getItem('qel.theme.dark')).toBe('dracula');
    expect(applied()).toBe('daylight');
    m.setSchemeTheme('light', 'nord'); // a dark theme is no light pick
    expect(localStorage.getItem('qel.theme.light')).toBeNull();
    m.setOsScheme('dark');
    expect(applied()).toBe('dracula');
    expect(localStorage.getItem('qel.theme.os')).toBe('dark');
    expect(get(m.themeSelection)).toBe('system');
  });
});

describe('following the desktop', () => {
  it('subscribes before asking, then switches to the answer', async () => {
    const native = installNative({ osAnswer: 'dark' });
    mediaDark = false;
    const m = await freshModule({ 'qel.theme.os': 'light' });
    m.initTheme();
    expect(applied()).toBe('daylight'); // first drawing follows the last known scheme
    await flush();
    expect(native.calls).toEqual(['listen:os-color-scheme', 'os_color_scheme']);
    expect(applied()).toBe('midnight');
    expect(localStorage.getItem('qel.theme.os')).toBe('dark');

    native.emit('os-color-scheme', 'light');
    expect(applied()).toBe('daylight');
    for (const junk of ['blue', 1, null, { scheme: 'dark' }]) native.emit('os-color-scheme', junk);
    expect(applied()).toBe('daylight');
    expect(localStorage.getItem('qel.theme.os')).toBe('light');
  });

  it('with a fixed theme only the stored scheme follows the event', async () => {
    const native = installNative({ osAnswer: null });
    const m = await freshModule({ 'qel.theme': 'solarized-light' });
    await m.watchOsColorScheme();
    native.emit('os-color-scheme', 'dark');
    expect(localStorage.getItem('qel.theme.os')).toBe('dark');
    expect(get(m.themeId)).toBe('solarized-light');
  });

  it("falls back to the window's theme when the command has no answer", async () => {
    const native = installNative({ osAnswer: null, windowTheme: 'light' });
    const m = await freshModule();
    await m.watchOsColorScheme();
    expect(native.calls).toContain('plugin:window|theme');
    expect(applied()).toBe('daylight');
    expect(mediaListeners).toHaveLength(0);
  });

  it("follows the window's theme-change events after its theme", async () => {
    const native = installNative({ osAnswer: null, windowTheme: 'dark' });
    const m = await freshModule();
    await m.watchOsColorScheme();
    expect(native.calls).toEqual(['listen:os-color-scheme', 'os_color_scheme', 'plugin:window|theme', 'listen:window-theme-changed']);
    native.emit('window-theme-changed', 'light');
    expect(get(m.themeId)).toBe('daylight');
    native.emit('window-theme-changed', 'sepia');
    expect(get(m.themeId)).toBe('daylight');
  });

  it('falls back to the media query when the bridge fails', async () => {
    installNative({ listenFails: true });
    const m = await freshModule();
    await m.watchOsColorScheme();
    expect(mediaListeners).toHaveLength(1);
    mediaDark = false;
    mediaListeners[0]!();
    expect(applied()).toBe('daylight');
  });

  it('falls back to the media query outside the shell', async () => {
    const m = await freshModule();
    await m.watchOsColorScheme();
    expect(mediaListeners).toHaveLength(1);
  });
});
