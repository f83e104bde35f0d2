// Events between the native side and the page.
import { invoke, pageApi, type EventMessage } from './core';

export type UnlistenFn = () => void;
export type Event<T> = EventMessage<T>;
export type EventCallback<T> = (event: Event<T>) => void;

/** Calls `handler` for every event `name` until the returned function is called. */
export async function listen<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let api;
  try {
    api = pageApi();
  } catch (e) {
    throw String(e);
  }
  const unlisten = await api.event.listen(name, handler as EventCallback<unknown>);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    void unlisten();
  };
}

/** Like `listen`, for the next event only. */
export async function once<T>(name: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(name, (event) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(event);
  });
  return unlisten;
}

/** Sends an event to every page (this one included). */
export async function emit(name: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit', { event: name, payload: payload ?? null });
}
