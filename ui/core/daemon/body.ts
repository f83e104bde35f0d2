// The JSON text of a request body. A body with a text member of megabytes (a
// screenshot as Base64) is not written out as one string: JSON-escaping it,
// and WebKit encoding that string for the network process when the request
// starts, held the page's main thread for more than half a second per 32 MiB.
// Such a member is escaped and turned into blob parts a slice per task, and
// fetch is handed the blob, which it sends without copying it again.

/** Members at least this long (UTF-16 units) go into the body slice by slice. */
export const LARGE_MEMBER = 1 << 20;
/** Units of a large member escaped and encoded per task. */
export const SLICE = 1 << 20;

/** How the encoding gives the page its turn between slices; tests count the turns. */
export const bodyPacing = {
  yieldTurn: (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0)),
};

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype;

/**
 * The body as JSON text; or, when one of its members is a text of at least
 * LARGE_MEMBER units, a promise of a Blob of the same JSON (UTF-8).
 */
export function jsonBody(body: unknown): string | Promise<Blob> {
  if (
    !isPlainObject(body) ||
    typeof body.toJSON === 'function' ||
    !Object.values(body).some((v) => typeof v === 'string' && v.length >= LARGE_MEMBER)
  ) {
    return JSON.stringify(body);
  }
  return jsonBlob(body);
}

async function jsonBlob(body: Record<string, unknown>): Promise<Blob> {
  const parts: BlobPart[] = [];
  let head = '{';
  let first = true;
  for (const [key, value] of Object.entries(body)) {
    if (typeof value === 'string' && value.length >= LARGE_MEMBER) {
      head += `${first ? '' : ','}${JSON.stringify(key)}:"`;
      parts.push(head);
      head = '';
      for (let at = 0; at < value.length; at += SLICE) {
        // A slice that ends inside a surrogate pair escapes each half; the
        // two escapes read back as the pair.
        parts.push(new Blob([JSON.stringify(value.slice(at, at + SLICE)).slice(1, -1)]));
        await bodyPacing.yieldTurn();
      }
      head = '"';
    } else {
      const text = JSON.stringify(value);
      if (text === undefined) continue; // as JSON.stringify leaves it out
      head += `${first ? '' : ','}${JSON.stringify(key)}:${text}`;
    }
    first = false;
  }
  parts.push(`${head}}`);
  return new Blob(parts, { type: 'application/json' });
}
