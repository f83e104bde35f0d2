// Texts from the daemon that the views, the document title and the tray show
// are held at a sane length from the moment they enter the stores: a name of
// a few million characters would otherwise be laid out, measured and sent
// over the command bridge on every change. What a request needs whole (ids)
// is kept as it came.

/** The longest daemon text shown, in UTF-16 units, the ellipsis included. */
export const DAEMON_TEXT_LIMIT = 256;

/** `text` when it fits, else its start and "…" (never half of a surrogate pair). */
export function cutText(text: string, limit: number = DAEMON_TEXT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = Math.max(0, limit - 1);
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}\u2026`;
}

/**
 * A copy of `record` whose text members are cut, except those named in
 * `whole`; other members are kept as they are. The record itself when
 * nothing needed cutting.
 */
export function cutTextMembers<T extends object>(record: T, whole: ReadonlySet<string>): T {
  let copy: Record<string, unknown> | null = null;
  for (const [key, value] of Object.entries(record)) {
    if (typeof value !== 'string' || value.length <= DAEMON_TEXT_LIMIT || whole.has(key)) continue;
    copy ??= { ...(record as Record<string, unknown>) };
    copy[key] = cutText(value);
  }
  return (copy ?? record) as T;
}
