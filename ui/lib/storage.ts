// The page's own preferences in web storage. Storage can be missing, full or
// refused; a failed read counts as nothing stored and a failed write keeps the
// value for this run only.

export type StorageKind = 'localStorage' | 'sessionStorage';

function storage(kind: StorageKind): Storage | null {
  try {
    return ((globalThis as Record<string, unknown>)[kind] as Storage | undefined) ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string, kind: StorageKind = 'localStorage'): string | null {
  try {
    return storage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; null removes the key. */
export function writeStored(key: string, value: string | null, kind: StorageKind = 'localStorage'): void {
  try {
    const s = storage(kind);
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    // storage full or refused
  }
}
