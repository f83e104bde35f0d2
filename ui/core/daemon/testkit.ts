// Test helpers: a real loopback HTTP server standing in for the daemon, web
// storage backed by a Map, and a command bridge that answers the secret-store
// commands. Used by the *.test.ts files only.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface SeenRequest {
  method: string;
  url: string;
  headers: IncomingMessage['headers'];
  body: string;
}

export type Handler = (req: SeenRequest, res: ServerResponse) => void;

export interface FakeDaemon {
  host: string;
  requests: SeenRequest[];
  handle: Handler;
  close(): Promise<void>;
}

/** A daemon stand-in on an ephemeral port of `address`. */
export async function startDaemon(handle: Handler, address = '127.0.0.1'): Promise<FakeDaemon> {
  const daemon: FakeDaemon = {
    host: '',
    requests: [],
    handle,
    close: async () => undefined,
  };
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const seen: SeenRequest = {
        method: req.method ?? '',
        url: req.url ?? '',
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      daemon.requests.push(seen);
      daemon.handle(seen, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, address, resolve));
  const { port } = server.address() as AddressInfo;
  daemon.host = `${address}:${port}`;
  daemon.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return daemon;
}

export function json(res: ServerResponse, status: number, value: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(value));
}

/** A host:port on which nothing listens. */
export async function closedHost(): Promise<string> {
  const d = await startDaemon(() => undefined);
  await d.close();
  return d.host;
}

export class MapStorage implements Storage {
  private readonly map = new Map<string, string>();
  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  getItem(key: string): string | null {
    return this.map.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    this.map.set(key, String(value));
  }
}

export interface FakeSecrets {
  entries: Map<string, string>;
  calls: string[];
  /** When set, every secret command rejects with this text. */
  refuse: string | null;
  /** No keyring: the native side keeps passwords for this run only. */
  memoryOnly: boolean;
}

/** Installs web storage and a command bridge that keeps secrets in a Map. */
export function installPage(): { local: MapStorage; session: MapStorage; secrets: FakeSecrets } {
  const local = new MapStorage();
  const session = new MapStorage();
  const secrets: FakeSecrets = { entries: new Map(), calls: [], refuse: null, memoryOnly: false };
  const g = globalThis as Record<string, unknown>;
  g.localStorage = local;
  g.sessionStorage = session;
  g.window = {
    __QEL__: {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        secrets.calls.push(cmd);
        if (secrets.refuse !== null) throw secrets.refuse;
        const host = String(args.host);
        if (cmd === 'secret_get_password') return secrets.entries.get(host) ?? null;
        if (cmd === 'secret_set_password') {
          secrets.entries.set(host, String(args.password));
          return !secrets.memoryOnly;
        }
        if (cmd === 'secret_delete_password') {
          secrets.entries.delete(host);
          return null;
        }
        throw `Command ${cmd} not found`;
      },
    },
  };
  return { local, session, secrets };
}

/** A promise with its resolve function. */
export function deferred<T = void>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Waits until `check` holds, polling every few milliseconds. */
export async function until(check: () => boolean, timeoutMs = 2_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((r) => setTimeout(r, 5));
  }
}

// ---- component tests in the test DOM ----------------------------------------------------

/** One answer of a routed daemon stand-in, keyed "METHOD /path". */
export type Route = (req: SeenRequest, res: ServerResponse) => void | Promise<void>;

/** A JSON answer that a page of another origin may read (CORS). */
export function corsReply(res: ServerResponse, code: number, body: unknown): void {
  res.writeHead(code, {
    'Content-Type': 'application/json',
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'authorization, content-type',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  });
  res.end(JSON.stringify(body));
}

/**
 * A daemon stand-in that answers from `routes()` (read at every request, so a
 * test may swap the table) and 404 otherwise, with CORS for the test page.
 */
export function startRoutedDaemon(routes: () => Record<string, Route>): Promise<FakeDaemon> {
  return startDaemon(async (req, res) => {
    if (req.method === 'OPTIONS') return corsReply(res, 204, null);
    const route = routes()[`${req.method} ${req.url}`];
    if (route) await route(req, res);
    else corsReply(res, 404, { error: 'not found' });
  });
}

/**
 * A cancelled transition rejects its `finished` promise; browsers mark that
 * rejection as handled, the test DOM does not. Call once per test file.
 */
export function quietCancelledAnimations(): void {
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (this: Element, ...args: Parameters<Element['animate']>) {
    const animation = animate.apply(this, args);
    animation.finished?.catch(() => undefined);
    return animation;
  };
}
