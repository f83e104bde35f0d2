// The one bridge to the native side: `window.__QEL__`, injected by the shell
// into every page before the page's own scripts.

export type UnlistenFn = () => void;

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

interface PageApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  event: {
    listen(event: string, handler: (message: EventMessage<unknown>) => void): Promise<() => Promise<void>>;
    emit(event: string, payload?: unknown): Promise<void>;
  };
}

declare global {
  interface Window {
    __QEL__?: PageApi;
  }
}

export function pageApi(): PageApi {
  const api = globalThis.window?.__QEL__;
  if (!api) throw 'Command bridge unavailable';
  return api;
}

/** True when the page runs inside the desktop shell. */
export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__QEL__ !== undefined;
}

/**
 * Calls a native command. Resolves with its JSON answer; rejects with the
 * error text (a string).
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let api: PageApi;
  try {
    api = pageApi();
  } catch (e) {
    throw String(e);
  }
  return (await api.invoke(cmd, args)) as T;
}

/**
 * Registers a page function that the native side may call later (menu clicks,
 * progress reports); answers its numeric id.
 */
export function transformCallback<T>(fn: (payload: T) => void, once = false): number {
  return pageApi().transformCallback(fn as (payload: unknown) => void, once);
}

/** Forgets a callback made by `transformCallback`; harmless when the bridge is gone. */
export function unregisterCallback(id: number): void {
  try {
    pageApi().unregisterCallback(id);
  } catch {
    // no bridge: nothing is registered
  }
}
