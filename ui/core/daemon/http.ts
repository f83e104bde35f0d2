// One HTTP exchange with the daemon under a timer that bounds the whole
// call, the reading of the answer included.

import { DaemonTransportError } from './errors';

export interface TimedAnswer<T> {
  response: Response;
  value: T;
}

export async function timedFetch<T>(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  read: (response: Response) => Promise<T>,
): Promise<TimedAnswer<T>> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    const value = await read(response);
    return { response, value };
  } catch (e) {
    if (e instanceof DaemonTransportError) throw e;
    const aborted = controller.signal.aborted || (e instanceof Error && e.name === 'AbortError');
    throw new DaemonTransportError(aborted);
  } finally {
    clearTimeout(timer);
  }
}

/** Drops an answer's body unread, so the connection is released. */
export async function discardBody(response: Response): Promise<void> {
  try {
    await response.body?.cancel();
  } catch {
    // nothing to release
  }
}

/** "Basic " + Base64 of the UTF-8 bytes of `user:password`. */
export function basicAuthorization(username: string, password: string): string {
  const bytes = new TextEncoder().encode(`${username}:${password}`);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return `Basic ${btoa(binary)}`;
}
