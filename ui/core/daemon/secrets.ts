// The remote daemon's password lives in the desktop's secret store, reached
// through native commands. Calls are chained so that a read always sees the
// writes that were asked for before it.

import { invoke } from '../../platform/core';

let chain: Promise<unknown> = Promise.resolve();

function queued<T>(run: () => Promise<T>): Promise<T> {
  const next = chain.then(run, run);
  chain = next.catch(() => undefined);
  return next;
}

export function secretGetPassword(host: string): Promise<string | null> {
  return queued(async () => {
    const value = await invoke<string | null>('secret_get_password', { host });
    return typeof value === 'string' ? value : null;
  });
}

/** True when the desktop's keyring holds it; false when it is kept for this run only. */
export function secretSetPassword(host: string, password: string): Promise<boolean> {
  return queued(async () => (await invoke<boolean>('secret_set_password', { host, password })) === true);
}

export function secretDeletePassword(host: string): Promise<void> {
  return queued(async () => {
    await invoke<null>('secret_delete_password', { host });
  });
}
