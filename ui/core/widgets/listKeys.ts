// The keys of a drop-down list whose toggle keeps the focus: what a key does
// to an open or closed list of `count` entries with entry `highlighted`
// marked (-1 for none). Shared by every drop-down so that they all answer
// the keyboard alike.

export type ListKeyAction =
  | { kind: 'open' }
  | { kind: 'highlight'; index: number }
  | { kind: 'choose'; index: number }
  | { kind: 'close' }
  | { kind: 'none' };

/** The action of `key`, or null when the list leaves the key alone. */
export function listKeyAction(key: string, open: boolean, highlighted: number, count: number): ListKeyAction | null {
  if (!open) return ['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(key) ? { kind: 'open' } : null;
  const none = { kind: 'none' } as const;
  switch (key) {
    case 'ArrowDown':
      return count > 0 ? { kind: 'highlight', index: highlighted < 0 || highlighted >= count - 1 ? 0 : highlighted + 1 } : none;
    case 'ArrowUp':
      return count > 0 ? { kind: 'highlight', index: highlighted <= 0 ? count - 1 : highlighted - 1 } : none;
    case 'Home':
      return count > 0 ? { kind: 'highlight', index: 0 } : none;
    case 'End':
      return count > 0 ? { kind: 'highlight', index: count - 1 } : none;
    case 'Enter':
    case ' ':
      return highlighted >= 0 && highlighted < count ? { kind: 'choose', index: highlighted } : none;
    case 'Escape':
      return { kind: 'close' };
    default:
      return null;
  }
}

/**
 * While a list is open, Escape anywhere closes only the list: it is caught
 * before the dialog around the list sees it, and the focus goes back to the
 * list's toggle. Returns the function that stops listening.
 */
export function closeOnEscape(close: () => void, toggle: () => HTMLElement | null | undefined): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    close();
    toggle()?.focus();
  };
  document.addEventListener('keydown', onKey, true);
  return () => document.removeEventListener('keydown', onKey, true);
}

/**
 * While a list is open, a click outside `root` (a selector of the list's
 * outer element) or Escape closes it. Returns the function that stops
 * listening.
 */
export function closeOnOutside(
  root: string,
  close: () => void,
  toggle: () => HTMLElement | null | undefined,
): () => void {
  const outside = (event: MouseEvent) => {
    const target = event.target;
    if (target instanceof Element && target.closest(root)) return;
    close();
  };
  document.addEventListener('click', outside);
  const stopEscape = closeOnEscape(close, toggle);
  return () => {
    document.removeEventListener('click', outside);
    stopEscape();
  };
}
