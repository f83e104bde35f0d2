import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialStatus } from '../daemon/polling';
import { json, startDaemon, until } from '../daemon/testkit';
import type { DaemonStatus } from '../daemon/types';

type TrayModule = typeof import('./tray');
// Fresh modules per test: the tray keeps its state for the page's life.
let connectionState: typeof import('../daemon/connection').connectionState;
let localDaemonHost: string;
let setLocale: (id: string) => Promise<void>;

const st = (fields: Partial<DaemonStatus> = {}): DaemonStatus => ({ ...initialStatus, ...fields });

/**
 * The native side of the tray as the page sees it over the bridge: a
 * resource table with menus and items, the tray icon "main", and the page
 * callbacks bound to items.
 */
class FakeNative {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  resources = new Map<number, { kind: string; id?: string; text?: string; enabled?: boolean; items?: number[]; handler?: number }>();
  callbacks = new Map<number, (payload: unknown) => void>();
  menu: number | null = null;
  tooltip: string | null = null;
  hasTray = true;
  failOn: string | null = null;
  delayMs = 0;
  inFlight = 0;
  maxInFlight = 0;
  private nextRid = 10;
  private nextCallback = 1;

  install(): void {
    (globalThis as Record<string, unknown>).window = {
      __QEL__: {
        invoke: (cmd: string, args: Record<string, unknown> = {}) => this.invoke(cmd, args),
        transformCallback: (fn: (payload: unknown) => void) => {
          const id = this.nextCallback++;
          this.callbacks.set(id, fn);
          return id;
        },
        unregisterCallback: (id: number) => {
          this.callbacks.delete(id);
        },
      },
    };
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      if (this.delayMs) await new Promise((r) => setTimeout(r, this.delayMs));
      if (this.failOn === cmd) throw `${cmd} refused`;
      return this.answer(cmd, args);
    } finally {
      this.inFlight -= 1;
    }
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'plugin:tray|get_by_id':
        return this.hasTray && args.id === 'main' ? 1 : null;
      case 'plugin:menu|new': {
        const rid = this.nextRid++;
        const options = (args.options ?? {}) as Record<string, unknown>;
        if (args.kind === 'Menu') {
          const items = (options.items as [number, string][]).map(([r]) => {
            if (!this.resources.has(r)) throw `resource id ${r} is invalid`;
            return r;
          });
          this.resources.set(rid, { kind: 'Menu', items });
        } else if (args.kind === 'Predefined') {
          this.resources.set(rid, { kind: 'Separator' });
        } else {
          this.resources.set(rid, {
            kind: 'MenuItem',
            id: options.id as string,
            text: options.text as string,
            enabled: options.enabled as boolean,
            handler: args.handler as number | undefined,
          });
        }
        return [rid, String(options.id ?? `qel-menu-${rid}`)];
      }
      case 'plugin:tray|set_menu':
        this.menu = (args.menu as [number, string])[0];
        return null;
      case 'plugin:tray|set_tooltip':
        this.tooltip = args.tooltip as string;
        return null;
      case 'plugin:resources|close':
        if (!this.resources.delete(args.rid as number)) throw `resource id ${args.rid} is invalid`;
        return null;
      case 'plugin:window|show':
      case 'plugin:window|unminimize':
      case 'plugin:window|set_focus':
      case 'plugin:process|exit':
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  /** The menu now on the tray, as lines: "-" for a separator, "text" or "(text)" when disabled. */
  lines(): string[] {
    if (this.menu === null) return [];
    const menu = this.resources.get(this.menu);
    if (!menu?.items) throw new Error('the tray holds a released menu');
    return menu.items.map((rid) => {
      const item = this.resources.get(rid);
      if (!item) throw new Error('the menu holds a released item');
      if (item.kind === 'Separator') return '-';
      return item.enabled ? item.text! : `(${item.text})`;
    });
  }

  click(id: string): void {
    const item = [...this.resources.values()].find((r) => r.kind === 'MenuItem' && r.id === id && this.inMenu(r));
    if (!item) throw new Error(`no item ${id} in the menu`);
    const fn = this.callbacks.get(item.handler!);
    if (!fn) throw new Error(`item ${id} has no live handler`);
    fn(id);
  }

  private inMenu(item: object): boolean {
    const menu = this.menu === null ? undefined : this.resources.get(this.menu);
    return !!menu?.items?.some((rid) => this.resources.get(rid) === item);
  }

  rebuilds(): number {
    return this.calls.filter((c) => c.cmd === 'plugin:tray|set_menu').length;
  }
}

let native: FakeNative;
let tray: TrayModule;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.resetModules();
  native = new FakeNative();
  native.install();
  ({ connectionState, localDaemonHost } = await import('../daemon/connection'));
  ({ setLocale } = await import('../../i18n'));
  setLocale('en');
  connectionState.set({ status: 'connected', host: localDaemonHost, username: null, password: null, isRemote: false });
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  tray = await import('./tray');
});

afterEach(() => {
  warn.mockRestore();
  setLocale('en');
});

describe('menu content', () => {
  it.each([
    ['idle, nothing to reconnect to', st(), 0, ['(Disconnected)', '-', '-', 'Open Qelnet Lumo', 'Quit']],
    [
      'connected',
      st({ connected: true, server_id: 'jp-3', server_name: 'Tokyo 3' }),
      0,
      ['(Connected: Tokyo 3)', '-', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit'],
    ],
    ['connected, no name and no id', st({ connected: true }), 0, ['(Connected: Unknown)', '-', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit']],
    ['connected, id only', st({ connected: true, server_id: 'jp-3' }), 0, ['(Connected: jp-3)', '-', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit']],
    ['connected, empty name', st({ connected: true, server_id: 'jp-3', server_name: '' }), 0, ['(Connected: )', '-', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit']],
    [
      'names with underscores are kept as they are',
      st({ last_server_id: 'de_fra_1', last_server_name: 'my__fast_server_' }),
      0,
      ['(Disconnected)', '-', 'Connect to my__fast_server_', '-', 'Open Qelnet Lumo', 'Quit'],
    ],
    ['last server without a name', st({ last_server_id: 'de_fra_1' }), 0, ['(Disconnected)', '-', 'Connect to de_fra_1', '-', 'Open Qelnet Lumo', 'Quit']],
    [
      'two unread',
      st({ connected: true, server_name: 'Oslo' }),
      2,
      ['(Connected: Oslo)', '-', '(Unread messages: 2)', 'Disconnect', '-', 'Open Qelnet Lumo', 'Quit'],
    ],
  ])('%s', async (_name, status, count, expected) => {
    await tray.initTray();
    await tray.updateTray(status, count);
    expect(native.lines()).toEqual(expected);
  });

  it('reads "qeld unreachable" while unreachable and still offers the last server', async () => {
    await tray.initTray();
    connectionState.update((s) => ({ ...s, status: 'unreachable' }));
    await tray.updateTray(st({ connected: false, last_server_id: 'nl-1', last_server_name: 'Amsterdam' }), 0);
    expect(native.lines()).toEqual(['(qeld unreachable)', '-', 'Connect to Amsterdam', '-', 'Open Qelnet Lumo', 'Quit']);
    expect(native.tooltip).toBe('qeld unreachable');
  });

  it('starts with the product name as tooltip and no status actions', async () => {
    await tray.initTray();
    expect(native.lines()).toEqual(['(Disconnected)', '-', '-', 'Open Qelnet Lumo', 'Quit']);
    expect(native.tooltip).toBe('Qelnet Lumo');
  });

  it('a huge id shown in place of a name reaches the bridge cut', async () => {
    await tray.initTray();
    const id = 'x'.repeat(2_000_000);
    await tray.updateTray(st({ connected: true, server_id: id }), 0);
    expect(native.tooltip).toBe(`Connected: ${'x'.repeat(255)}…`);
    await tray.updateTray(st({ last_server_id: id }), 0);
    expect(native.lines()[2]).toBe(`Connect to ${'x'.repeat(255)}…`);
    const longest = Math.max(...native.calls.map((c) => JSON.stringify(c.args).length));
    expect(longest).toBeLessThan(10_000);
  });

  it('joins the unread text to the tooltip with a middle dot', async () => {
    await tray.initTray();
    await tray.updateTray(st({ connected: true, server_name: 'Oslo' }), 2);
    expect(native.tooltip).toBe('Connected: Oslo \u00b7 Unread messages: 2');
  });
});

describe('rebuilding only on a change', () => {
  it('does nothing before the tray is initialised', async () => {
    await tray.updateTray(st({ connected: true }), 0);
    expect(native.calls).toEqual([]);
  });

  it('rebuilds once for the same status polled again and again', async () => {
    await tray.initTray();
    const polls = [1, 2, 3, 4].map(() => tray.updateTray(st({ connected: true, server_id: 'a', uptime_secs: Math.random() }), 0));
    await Promise.all(polls);
    expect(native.rebuilds()).toBe(2); // the first menu, then the connected one
    await tray.updateTray(st({ connected: true, server_id: 'b' }), 0);
    expect(native.rebuilds()).toBe(3);
  });

  it('follows a language change only while something is unread', async () => {
    await tray.initTray();
    const status = st({ connected: true, server_name: 'Oslo' });
    await tray.updateTray(status, 0);
    const before = native.rebuilds();
    await setLocale('ja');
    await tray.updateTray(status, 0);
    expect(native.rebuilds()).toBe(before);

    await tray.updateTray(status, 1);
    const unreadJa = native.lines()[2];
    await setLocale('en');
    await tray.updateTray(status, 1);
    expect(native.rebuilds()).toBe(before + 2);
    expect(native.lines()[2]).toBe('(Unread messages: 1)');
    expect(unreadJa).not.toBe('(Unread messages: 1)');
  });

  it('rebuilds when the connection status alone changes', async () => {
    await tray.initTray();
    const status = st();
    await tray.updateTray(status, 0);
    const before = native.rebuilds();
    connectionState.update((s) => ({ ...s, status: 'unreachable' }));
    await tray.updateTray(status, 0);
    expect(native.rebuilds()).toBe(before + 1);
  });

  it('runs one rebuild at a time, in the order asked', async () => {
    await tray.initTray();
    native.delayMs = 3;
    native.maxInFlight = 0;
    const names = ['A', 'B', 'C'];
    await Promise.all(names.map((n) => tray.updateTray(st({ connected: true, server_name: n }), 0)));
    expect(native.maxInFlight).toBe(1);
    expect(native.lines()[0]).toBe('(Connected: C)');
  });

  it('releases the previous menu and its handlers once the new one is set', async () => {
    await tray.initTray();
    for (const n of ['A', 'B', 'C']) await tray.updateTray(st({ connected: true, server_name: n }), 0);
    // Only the live menu remains: 6 entries and the menu itself.
    expect(native.resources.size).toBe(7);
    // Disconnect, Open and Quit have handlers.
    expect(native.callbacks.size).toBe(3);
  });
});

describe('failures', () => {
  it('without a tray icon "main" does nothing and warns of nothing', async () => {
    native.hasTray = false;
    await tray.initTray();
    await tray.updateTray(st({ connected: true }), 3);
    expect(native.calls.map((c) => c.cmd)).toEqual(['plugin:tray|get_by_id', 'plugin:tray|get_by_id']);
    expect(warn).not.toHaveBeenCalled();
  });

  it('a failed initialisation is reported once and later updates do nothing', async () => {
    native.failOn = 'plugin:tray|get_by_id';
    await tray.initTray();
    expect(warn).toHaveBeenCalledWith('Tray init skipped:', 'plugin:tray|get_by_id refused');
    native.failOn = null;
    native.calls.length = 0;
    await tray.updateTray(st({ connected: true }), 0);
    expect(native.calls).toEqual([]);
  });

  it('a failed update is reported, leaves nothing behind, and the next update tries again', async () => {
    await tray.initTray();
    const kept = native.resources.size;
    native.failOn = 'plugin:tray|set_menu';
    await tray.updateTray(st({ connected: true, server_name: 'A' }), 0);
    expect(warn).toHaveBeenCalledWith('Tray update failed:', 'plugin:tray|set_menu refused');
    expect(native.resources.size).toBe(kept);
    expect(native.lines()[0]).toBe('(Disconnected)');

    native.failOn = null;
    await tray.updateTray(st({ connected: true, server_name: 'A' }), 0);
    expect(native.lines()[0]).toBe('(Connected: A)');
  });

  it('a failure while building releases the items made so far', async () => {
    await tray.initTray();
    const kept = native.resources.size;
    let made = 0;
    const original = native['answer'].bind(native);
    native['answer'] = (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'plugin:menu|new' && ++made === 4) throw 'out of resources';
      return original(cmd, args);
    };
    await tray.updateTray(st({ connected: true, server_name: 'A' }), 0);
    expect(warn).toHaveBeenCalledWith('Tray update failed:', 'out of resources');
    expect(native.resources.size).toBe(kept);
  });
});

describe('actions', () => {
  it('Disconnect and Connect to reach the daemon; failures are ignored', async () => {
    const daemon = await startDaemon((req, res) => json(res, req.url === '/api/connect' ? 500 : 200, {}));
    try {
      connectionState.set({ status: 'connected', host: daemon.host, username: null, password: null, isRemote: false });
      await tray.initTray();
      await tray.updateTray(st({ connected: true, server_name: 'A' }), 0);
      native.click('disconnect');
      await until(() => daemon.requests.some((r) => r.url === '/api/disconnect'));

      await tray.updateTray(st({ last_server_id: 'de_fra_1', last_server_name: 'Frankfurt' }), 0);
      native.click('reconnect');
      await until(() => daemon.requests.some((r) => r.url === '/api/connect'));
      const body = daemon.requests.find((r) => r.url === '/api/connect')!.body;
      expect(JSON.parse(body)).toEqual({ server_id: 'de_fra_1' });
    } finally {
      await daemon.close();
    }
  });

  it('Open shows, unminimises and focuses the window in that order; Quit exits with 0 at once', async () => {
    await tray.initTray();
    native.calls.length = 0;
    native.click('open');
    await until(() => native.calls.length === 3);
    expect(native.calls.map((c) => c.cmd)).toEqual(['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus']);

    native.calls.length = 0;
    native.click('quit');
    await until(() => native.calls.length === 1);
    expect(native.calls).toEqual([{ cmd: 'plugin:process|exit', args: { code: 0 } }]);
  });
});
