// A stand-in for the shell's `window.__QEL__` in unit tests: records every
// call, answers from per-command handlers, keeps page callbacks and event
// listeners so tests can fire them as the native side would.
import type { EventMessage } from './core';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: RecordedCall[];
  callbacks: Map<number, (payload: unknown) => void>;
  /** Answer `cmd` with a value, or with the result of a function (throw a string to reject). */
  answer(cmd: string, value: unknown): void;
  /** Runs a page callback as the native side does. */
  fire(id: number, payload: unknown): void;
  /** Sends an event to the page's listeners. */
  emitNative(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const calls: RecordedCall[] = [];
  const answers = new Map<string, Answer>();
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners = new Map<string, Map<number, (m: EventMessage<unknown>) => void>>();
  let nextId = 1;

  const invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    // The real bridge sends JSON text: only what survives that reaches the
    // native side, a Uint8Array as {"$bytes": Base64}.
    const bytes = (_key: string, v: unknown) => (v instanceof Uint8Array ? { $bytes: Buffer.from(v).toString('base64') } : v);
    const sent = JSON.parse(JSON.stringify(args, bytes)) as Record<string, unknown>;
    calls.push({ cmd, args: sent });
    const answer = answers.get(cmd);
    if (!answer) throw `Command ${cmd} not found`;
    return answer(sent);
  };

  const api = {
    invoke,
    transformCallback(fn: (payload: unknown) => void): number {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id: number): void {
      callbacks.delete(id);
    },
    event: {
      async listen(event: string, handler: (m: EventMessage<unknown>) => void) {
        const id = nextId++;
        await invoke('plugin:event|listen', { event, handler: id });
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event)!.set(id, handler);
        return async () => {
          listeners.get(event)?.delete(id);
        };
      },
      emit: (event: string, payload?: unknown) => invoke('plugin:event|emit', { event, payload }) as Promise<void>,
    },
  };
  answers.set('plugin:event|listen', (a) => a.handler);
  answers.set('plugin:event|emit', () => null);

  const g = globalThis as { window?: { __QEL__?: unknown } };
  const hadWindow = 'window' in g;
  const previous = g.window;
  g.window = { ...(previous ?? {}), __QEL__: api };

  return {
    calls,
    callbacks,
    answer(cmd, value) {
      answers.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    },
    fire(id, payload) {
      callbacks.get(id)?.(payload);
    },
    emitNative(event, payload) {
      for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    uninstall() {
      if (hadWindow) g.window = previous;
      else delete g.window;
    },
  };
}
