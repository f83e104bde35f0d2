// Country flags come from the flag-icons set, whose classes are made from
// two-letter region codes only: anything else gets the empty flag box.

const REGION_CODE = /^[A-Za-z]{2}$/;

/** The lower-cased region code when `code` is a two-letter code, else null. */
export function flagCode(code: unknown): string | null {
  return typeof code === 'string' && REGION_CODE.test(code) ? code.toLowerCase() : null;
}

/** The classes of a flag element: "fi fi-jp", or "fi" alone for a code without a flag. */
export function flagClass(code: unknown): string {
  const c = flagCode(code);
  return c === null ? 'fi' : `fi fi-${c}`;
}
