/** Six random base-36 characters, to make element ids unique per widget. */
export function randomSuffix(): string {
  let out = '';
  while (out.length < 6) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}
