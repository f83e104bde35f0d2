// Keeping the keyboard focus inside a dialog.

const CANDIDATES = 'button, a[href], input, select, textarea, [tabindex]';

function isDisabled(el: Element): boolean {
  if ((el as HTMLButtonElement).disabled === true) return true;
  // Controls in a disabled fieldset are disabled too, except within its first legend.
  const fieldset = el.closest('fieldset[disabled]');
  if (fieldset && el.matches('button, input, select, textarea')) {
    const legend = [...fieldset.children].find((c) => c.tagName === 'LEGEND');
    if (!legend || !legend.contains(el)) return true;
  }
  try {
    return el.matches(':disabled');
  } catch {
    return false;
  }
}

function isHidden(el: Element, root: Element): boolean {
  if (el.closest('[inert]')) return true;
  const view = el.ownerDocument.defaultView;
  for (let node: Element | null = el; node; node = node.parentElement) {
    if ((node as HTMLElement).hidden) return true;
    const style = view?.getComputedStyle(node);
    if (style && style.display === 'none') return true;
    if (node === el && style && (style.visibility === 'hidden' || style.visibility === 'collapse')) return true;
    if (node === root) break;
  }
  if (el instanceof HTMLInputElement && el.type === 'hidden') return true;
  return false;
}

/**
 * The elements of `root` that Tab can reach, in document order: enabled,
 * shown, and without a negative tab index.
 */
export function focusableElements(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => {
    const index = el.getAttribute('tabindex');
    if (index !== null && Number(index) < 0) return false;
    return !isDisabled(el) && !isHidden(el, root);
  });
}

/**
 * Wraps Tab and Shift+Tab around the ends of `root`. Returns true when it
 * moved the focus (the key's default is then cancelled).
 */
export function trapTab(root: Element, event: KeyboardEvent): boolean {
  if (event.key !== 'Tab') return false;
  const items = focusableElements(root);
  if (items.length === 0) return false;
  const first = items[0];
  const last = items[items.length - 1];
  const active = root.ownerDocument.activeElement;
  const inside = active instanceof Element && root.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}
