// Keys of a keyed list from the daemon's identifiers. The daemon's ids are
// meant to be unique; should an answer repeat one, the repeat gets a key of
// its own instead of breaking the list.

export interface Keyed<T> {
  key: string;
  item: T;
}

export function uniqueKeys<T>(items: readonly T[], keyOf: (item: T) => unknown): Keyed<T>[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const base = String(keyOf(item));
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return { key: n === 0 ? base : `${base}\u0000${n}`, item };
  });
}
