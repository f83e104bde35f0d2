// Unit tests only: the update server and the local daemon's update endpoints
// as the page's fetch sees them, answered from tables.
import { vi } from 'vitest';
import { UPDATE_SERVER } from './server';
import type { LocalUpdateStatus } from './state';

export interface FakeServers {
  requests: string[];
  listings: Record<string, unknown>;
  status: LocalUpdateStatus;
  /** Per "METHOD /path" of the daemon: an answer other than the status. */
  daemon: Record<string, () => Response>;
  listingFailure: number | null;
  daemonDown: boolean;
  restore(): void;
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

export function installFakeServers(): FakeServers {
  const servers: FakeServers = {
    requests: [],
    listings: {},
    status: { channel: 'stable', channel_selection: true },
    daemon: {},
    listingFailure: null,
    daemonDown: false,
    restore: () => vi.unstubAllGlobals(),
  };
  vi.stubGlobal('fetch', async (input: string | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? 'GET';
    servers.requests.push(`${method} ${url.href}`);
    if (url.origin === 'http://127.0.0.1:9847') {
      if (servers.daemonDown) throw new TypeError('Load failed');
      const special = servers.daemon[`${method} ${url.pathname}`];
      if (special) return special();
      if (method === 'POST' && url.pathname === '/api/update/channel') {
        const body = JSON.parse(String(init?.body)) as { channel: string };
        servers.status = { ...servers.status, channel: body.channel };
      }
      return json(servers.status);
    }
    if (url.origin === new URL(UPDATE_SERVER).origin) {
      if (servers.listingFailure !== null) return json({}, servers.listingFailure);
      const listing = servers.listings[url.pathname];
      return listing === undefined ? json({ error: 'not found' }, 404) : json(listing);
    }
    throw new TypeError('Load failed');
  });
  return servers;
}
