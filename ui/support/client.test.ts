// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import { supportRequest } from '../core/daemon/api';
import { connectionState } from '../core/daemon/connection';
import { deferred, until } from '../core/daemon/testkit';
import {
  IMAGE_LIMIT,
  SupportClient,
  initialSupportState,
  mergeMessages,
  supportMailto,
  type SupportRequest,
} from './client';
import type { SupportMessage, SupportState, SupportStatus } from './types';

const descriptor = { kind: 'desktop' as const, platform: 'Linux' as const, version: '26.10.37' };
const describeClient = async () => ({ ...descriptor });

const msg = (id: string, sequence: number, created_at: number, extra: Partial<SupportMessage> = {}): SupportMessage => ({
  id,
  sequence,
  created_at,
  text: id,
  incoming: false,
  delivery: 'sent',
  ...extra,
});

function status(extra: Partial<SupportStatus> = {}): SupportStatus {
  return {
    conversation_id: 'c1',
    chat_available: true,
    connected: true,
    unread: 0,
    images_supported: true,
    logs_available_at: null,
    images_available_at: null,
    ...extra,
  };
}

interface Call {
  method: string;
  path: string;
  body: unknown;
  timeoutMs?: number;
}

/** A daemon whose answers the test writes; `hold` makes the next matching call wait. */
class ScriptedDaemon {
  calls: Call[] = [];
  status: SupportStatus = status();
  messages: SupportMessage[] = [];
  fail = new Map<string, Error>();
  held = new Map<string, ReturnType<typeof deferred<void>>>();
  request: SupportRequest = async <T,>(method: string, path: string, body?: unknown, timeoutMs?: number) => {
    this.calls.push({ method, path, body: body === undefined ? undefined : JSON.parse(JSON.stringify(body)), timeoutMs });
    const route = `${method} ${path.split('?')[0]}`;
    const hold = this.held.get(route);
    if (hold) {
      this.held.delete(route);
      await hold.promise;
    }
    const failure = this.fail.get(route);
    if (failure) throw failure;
    return this.answer(method, path, body) as T;
  };

  hold(route: string): () => void {
    const d = deferred<void>();
    this.held.set(route, d);
    return () => d.resolve();
  }

  posts(path: string): Call[] {
    return this.calls.filter((c) => c.method === 'POST' && c.path === path);
  }

  private answer(method: string, path: string, body: unknown): unknown {
    if (path === '/api/support') return { ...this.status };
    if (path.startsWith('/api/support/messages?')) {
      return { conversation_id: this.status.conversation_id, messages: this.messages.slice(-50), total: this.messages.length };
    }
    if (path.startsWith('/api/support/announcements?')) {
      return { conversation_id: this.status.conversation_id, announcements: [], total: 0 };
    }
    if (method === 'POST' && ['/api/support/messages', '/api/support/logs', '/api/support/images'].includes(path)) {
      const m = msg(`m${this.messages.length + 1}`, this.messages.length + 1, 1000 + this.messages.length, {
        text: (body as { text?: string }).text ?? '',
      });
      this.messages.push(m);
      return m;
    }
    return { ok: true };
  }
}

function setup() {
  const daemon = new ScriptedDaemon();
  const states: SupportState[] = [];
  const client = new SupportClient(daemon.request, (s) => states.push(s), 'client-1', describeClient);
  return { daemon, client, states, last: () => states.at(-1) ?? initialSupportState() };
}

describe('merging and links', () => {
  it('replaces held messages by id and keeps time order', () => {
    const held = [msg('a', 1, 100), msg('b', 2, 200)];
    const merged = mergeMessages(held, [msg('c', 3, 150), msg('b', 2, 200, { delivery: 'failed' }), msg('d', 5, 150)]);
    expect(merged.map((m) => m.id)).toEqual(['a', 'c', 'd', 'b']);
    expect(merged.find((m) => m.id === 'b')?.delivery).toBe('failed');
    // The same page again changes nothing, not even the list's identity.
    expect(mergeMessages(merged, [msg('c', 3, 150)])).toBe(merged);
  });

  it('links only plain e-mail addresses', () => {
    const cases: [unknown, string][] = [
      ['support@qelnet.example', 'mailto:support@qelnet.example'],
      ['a+b@x.example', 'mailto:a%2Bb@x.example'],
      ['a@b@c.example', ''],
      ['help?@x.example', ''],
      ['a b@x.example', ''],
      ['a@example', ''],
      ['a@x.example#frag', ''],
      ['javascript:alert(1)//@x.example', 'mailto:javascript%3Aalert(1)%2F%2F@x.example'],
      ['', ''],
      [undefined, ''],
    ];
    for (const [email, link] of cases) expect(supportMailto(email), String(email)).toBe(link);
  });
});

describe('refresh and loading', () => {
  it('starts over on a new conversation and loads the chat while visible', async () => {
    const { daemon, client, last } = setup();
    daemon.messages = [msg('a', 1, 100), msg('b', 7, 90)];
    client.visible = true;
    await client.refresh();
    expect(last().messages.map((m) => m.id)).toEqual(['b', 'a']);
    expect(daemon.posts('/api/support/read').map((c) => c.body)).toEqual([{ conversation_id: 'c1', through: 7 }]);
    expect(daemon.posts('/api/support/presence').map((c) => c.body)).toEqual([
      { conversation_id: 'c1', client_id: 'client-1', visible: true },
    ]);

    client.draft('half written');
    client.setSection('announcements');
    await until(() => daemon.calls.some((c) => c.path.startsWith('/api/support/announcements?')));
    daemon.status = status({ conversation_id: 'c2' });
    daemon.messages = [];
    await client.refresh();
    expect(last()).toMatchObject({ messages: [], draft: '', section: 'chat', total: 0 });
    expect(last().status?.conversation_id).toBe('c2');
  });

  it('keeps only the newest refresh and nothing from before a reset', async () => {
    const { daemon, client, last } = setup();
    const release = daemon.hold('GET /api/support');
    const first = client.refresh();
    daemon.status = status({ unread: 5 });
    await client.refresh();
    release();
    await first;
    expect(last().status?.unread).toBe(5);

    const releaseSend = daemon.hold('POST /api/support/messages');
    client.draft('hello');
    const sending = client.send();
    await until(() => daemon.posts('/api/support/messages').length === 1);
    client.reset();
    releaseSend();
    await sending;
    expect(last()).toEqual(initialSupportState());
  });

  it('shows a failed refresh and keeps what it had', async () => {
    const { daemon, client, last } = setup();
    await client.refresh();
    daemon.fail.set('GET /api/support', new Error('Daemon unreachable'));
    await client.refresh();
    expect(last().error).toBe('Daemon unreachable');
    expect(last().status?.conversation_id).toBe('c1');
  });
});

describe('sending', () => {
  it('posts the draft as typed, reuses the request id after a failure, and a new one after an edit', async () => {
    const { daemon, client, last } = setup();
    await client.refresh();
    client.draft('   ');
    await client.send();
    expect(daemon.posts('/api/support/messages')).toHaveLength(0);

    client.draft('hi ');
    daemon.fail.set('POST /api/support/messages', new Error('Daemon unreachable'));
    await client.send();
    await client.send();
    expect(last()).toMatchObject({ error: 'Daemon unreachable', draft: 'hi ', busy: false });
    daemon.fail.clear();
    await client.send();
    client.draft('hi there');
    await client.send();
    const posts = daemon.posts('/api/support/messages').map((c) => c.body as Record<string, unknown>);
    expect(posts.map((b) => b.text)).toEqual(['hi ', 'hi ', 'hi ', 'hi there']);
    expect(new Set(posts.slice(0, 3).map((b) => b.request_id)).size).toBe(1);
    expect(posts[3].request_id).not.toBe(posts[0].request_id);
    expect(posts[0].request_id).toMatch(/^[0-9a-f]{32}$/);
    expect(posts[0]).toMatchObject({ conversation_id: 'c1', client: descriptor });
    expect(last()).toMatchObject({ draft: '', error: '' });
  });

  it('keeps what was typed while the post was on its way', async () => {
    const { daemon, client, last } = setup();
    await client.refresh();
    const release = daemon.hold('POST /api/support/messages');
    client.draft('first');
    const sending = client.send();
    await until(() => daemon.posts('/api/support/messages').length === 1);
    client.draft('second');
    release();
    await sending;
    expect(last().draft).toBe('second');
    expect(last().messages.map((m) => m.text)).toContain('first');
  });

  it('sends on Enter, but not with Shift or Alt, while composing, or on a repeat', async () => {
    const { daemon, client } = setup();
    await client.refresh();
    const cases: [KeyboardEventInit & { keyCode?: number }, boolean, boolean][] = [
      [{ key: 'Enter' }, true, true],
      [{ key: 'Enter', ctrlKey: true }, true, true],
      [{ key: 'Enter', metaKey: true }, true, true],
      [{ key: 'Enter', shiftKey: true }, false, false],
      [{ key: 'Enter', altKey: true }, false, false],
      [{ key: 'Enter', isComposing: true }, false, false],
      [{ key: 'Enter', keyCode: 229 }, false, false],
      [{ key: 'Enter', repeat: true }, true, false],
      [{ key: 'a' }, false, false],
    ];
    for (const [init, prevented, sends] of cases) {
      daemon.calls = [];
      client.draft('x');
      const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
      if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
      client.sendShortcut(event);
      await until(() => !client.state.busy);
      expect(event.defaultPrevented, JSON.stringify(init)).toBe(prevented);
      expect(daemon.posts('/api/support/messages').length, JSON.stringify(init)).toBe(sends ? 1 : 0);
    }
  });

  it('asks before sending logs and not during the cooldown, but a held log post may be tried again', async () => {
    const { daemon, client, last } = setup();
    await client.refresh();
    const confirm = vi.fn(async () => false);
    await client.confirmSendLogs(confirm);
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(daemon.posts('/api/support/logs')).toHaveLength(0);

    daemon.fail.set('POST /api/support/logs', new Error('Request failed'));
    await client.confirmSendLogs(async () => true);
    expect(last().error).toBe('Request failed');
    daemon.status = status({ logs_available_at: 2_000_000_000 });
    await client.refresh();
    await client.confirmSendLogs(confirm);
    expect(confirm).toHaveBeenCalledTimes(1);

    daemon.fail.clear();
    const posted = await client.sendLogs();
    expect(posted?.id).toBeDefined();
    const bodies = daemon.posts('/api/support/logs').map((c) => c.body as Record<string, unknown>);
    expect(bodies).toHaveLength(2);
    expect(bodies[1].request_id).toBe(bodies[0].request_id);
    expect(bodies[0]).not.toHaveProperty('driver_repair');
    expect(await client.sendLogs()).toBeUndefined();
  });

  it('marks log posts of the driver repair and does not reuse a plain one for it', async () => {
    const { daemon, client } = setup();
    await client.refresh();
    daemon.fail.set('POST /api/support/logs', new Error('Request failed'));
    await client.sendLogs();
    daemon.fail.clear();
    await client.sendLogs(true);
    const bodies = daemon.posts('/api/support/logs').map((c) => c.body as Record<string, unknown>);
    expect(bodies[1]).toMatchObject({ driver_repair: true });
    expect(bodies[1].request_id).not.toBe(bodies[0].request_id);
  });
});

describe('screenshots', () => {
  const file = (size: number, name = 'shot.png') => new File([new Uint8Array(size)], name, { type: 'image/png' });

  it('refuses an image over 24 MiB and asks for one of exactly 24 MiB', async () => {
    const { daemon, client, last } = setup();
    await client.refresh();
    const confirm = vi.fn(async () => false);
    await client.confirmSendImage(file(IMAGE_LIMIT + 1), confirm);
    expect(confirm).not.toHaveBeenCalled();
    expect(last().error).toBe('Image is larger than 24 MiB');

    await client.confirmSendImage(file(IMAGE_LIMIT), confirm);
    expect(confirm).toHaveBeenCalledTimes(1);
    const [url, name] = confirm.mock.calls[0] as unknown as [string, string];
    expect(name).toBe('shot.png');
    expect(url.startsWith('data:image/png;base64,AAAA')).toBe(true);
    expect(url.length).toBe('data:image/png;base64,'.length + (IMAGE_LIMIT / 3) * 4);
    expect(daemon.posts('/api/support/images')).toHaveLength(0);
  }, 60_000);

  it('uploads confirmed screenshots one after another with the long timeout', async () => {
    const { daemon, client } = setup();
    await client.refresh();
    const release = daemon.hold('POST /api/support/images');
    const first = client.sendImage('data:image/png;base64,AAAA');
    const second = client.sendImage('data:image/png;base64,BBBB');
    await until(() => daemon.posts('/api/support/images').length === 1, 20_000);
    await new Promise((r) => setTimeout(r, 20));
    expect(daemon.posts('/api/support/images')).toHaveLength(1);
    release();
    await Promise.all([first, second]);
    const posts = daemon.posts('/api/support/images');
    expect(posts.map((c) => (c.body as { data: string }).data)).toEqual(['AAAA', 'BBBB']);
    expect(posts.every((c) => c.timeoutMs === 120_000)).toBe(true);
  }, 30_000);
});

describe('against the simulator', () => {
  let sim: Simulator;
  beforeAll(async () => {
    sim = await startSimulator({ servers: 20, seed: 3 });
  });
  afterAll(() => sim.close());
  beforeEach(() => {
    connectionState.set({ status: 'connected', host: `127.0.0.1:${sim.port}`, username: null, password: null, isRemote: false });
    sim.control.setState({ support: { fail_delivery: false, reply_delay_ms: null } });
    sim.control.clearRequests();
  });
  afterEach(() => vi.useRealTimers());

  it('sends with the client header, retries a failed message, and polls only while visible', async () => {
    const states: SupportState[] = [];
    const client = new SupportClient(supportRequest, (s) => states.push(s), undefined, describeClient);
    client.setVisible(true);
    await until(() => (states.at(-1)?.messages.length ?? 0) > 0);

    sim.control.setState({ support: { fail_delivery: true } });
    client.draft('My <img src=x onerror=alert(1)> tunnel drops');
    await client.send();
    const failed = client.state.messages.at(-1)!;
    expect(failed).toMatchObject({ text: 'My <img src=x onerror=alert(1)> tunnel drops', delivery: 'failed' });
    const post = sim.control.requests().find((r) => r.method === 'POST' && r.path === '/api/support/messages')!;
    expect(post.headers['x-qel-support-client']).toBe(JSON.stringify(descriptor));
    expect(post.body).not.toHaveProperty('client');

    sim.control.setState({ support: { fail_delivery: false } });
    await client.retry(failed.id);
    expect(client.state.messages.find((m) => m.id === failed.id)?.delivery).toBe('sent');

    client.setVisible(false);
    await until(() => sim.control.requests().some((r) => r.path === '/api/support/presence' && (r.body as any).visible === false));
    const before = sim.control.requests().length;
    await new Promise((r) => setTimeout(r, 50));
    expect(sim.control.requests().length).toBe(before);
  });
});
