// The app's modal alert and confirmation dialogs, which report a failed
// action the user started or ask before one goes on, and the failure's
// message that such an alert carries as `{msg}`.

const hasText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The `{msg}` of a failure alert. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (error !== null && typeof error === 'object') {
    const m = (error as { message?: unknown }).message;
    if (hasText(m)) return m;
  }
  if (hasText(error)) return error;
  return 'Unknown error';
}

// ---- the app's own alert and confirmation dialogs ------------------------
//
// Modal dialogs drawn in the page in the current theme, titled with the
// product's name (the engine's own dialogs carry the page's address as their
// title). One at a time, in the order asked; while one is open the rest of
// the page is inert. Enter answers OK, Escape answers Cancel (or closes an
// alert); Tab stays within the dialog; the focus goes back to where it was.

import './alerts.css';

/** The title of every dialog: the product's name. */
export const DIALOG_TITLE = 'Qelnet Lumo';

// The two button labels, by the page's language (set by the translator).
const BUTTONS: Record<string, { ok: string; cancel: string }> = {
  en: { ok: 'OK', cancel: 'Cancel' },
  ja: { ok: 'OK', cancel: 'キャンセル' },
  'zh-Hans': { ok: '确定', cancel: '取消' },
  'zh-Hant': { ok: '確定', cancel: '取消' },
};

function buttonLabels(): { ok: string; cancel: string } {
  const lang = globalThis.document?.documentElement.lang ?? '';
  return BUTTONS[lang] ?? BUTTONS[lang.split('-')[0]!] ?? BUTTONS.en!;
}

let queue: Promise<unknown> = Promise.resolve();
let serial = 0;

function openDialog(text: string, kind: 'alert' | 'confirm'): Promise<boolean> {
  const doc = globalThis.document;
  if (!doc?.body) return Promise.resolve(false);
  const id = `app-dialog-${++serial}`;
  const labels = buttonLabels();

  const scrim = doc.createElement('div');
  scrim.className = 'app-dialog-scrim';
  const dialog = doc.createElement('div');
  dialog.className = `app-dialog app-dialog-${kind}`;
  dialog.setAttribute('role', 'alertdialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', `${id}-title`);
  dialog.setAttribute('aria-describedby', `${id}-text`);
  const title = doc.createElement('h2');
  title.id = `${id}-title`;
  title.className = 'app-dialog-title';
  title.textContent = DIALOG_TITLE;
  const body = doc.createElement('p');
  body.id = `${id}-text`;
  body.className = 'app-dialog-text';
  body.textContent = text;
  const actions = doc.createElement('div');
  actions.className = 'app-dialog-actions';
  const button = (label: string, cls: string) => {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = `app-dialog-button ${cls}`;
    b.textContent = label;
    return b;
  };
  const ok = button(labels.ok, 'app-dialog-ok');
  const cancel = kind === 'confirm' ? button(labels.cancel, 'app-dialog-cancel') : null;
  if (cancel) actions.append(cancel);
  actions.append(ok);
  dialog.append(title, body, actions);
  scrim.append(dialog);

  const returnFocus = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
  const inerted = [...doc.body.children].filter((el): el is HTMLElement => el instanceof HTMLElement && !el.inert);
  for (const el of inerted) el.inert = true;
  doc.body.append(scrim);
  ok.focus();

  return new Promise<boolean>((resolve) => {
    const finish = (answer: boolean) => {
      doc.removeEventListener('keydown', onKey, true);
      scrim.remove();
      for (const el of inerted) el.inert = false;
      if (returnFocus?.isConnected) returnFocus.focus();
      resolve(answer);
    };
    // Keys go to the dialog alone while it is open.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        event.stopPropagation();
        // Enter on Cancel cancels; anywhere else it is OK.
        finish(event.target !== cancel || kind === 'alert');
      } else if (event.key === 'Tab') {
        event.preventDefault();
        event.stopPropagation();
        const order = cancel ? [cancel, ok] : [ok];
        const at = order.indexOf(doc.activeElement as HTMLButtonElement);
        const next = (at + (event.shiftKey ? order.length - 1 : 1)) % order.length;
        order[at < 0 ? 0 : next]!.focus();
      }
    };
    doc.addEventListener('keydown', onKey, true);
    ok.addEventListener('click', () => finish(true));
    cancel?.addEventListener('click', () => finish(false));
  });
}

function enqueue<T>(show: () => Promise<T>): Promise<T> {
  const next = queue.then(show, show);
  queue = next.catch(() => undefined);
  return next;
}

/** Shows `text` in the app's alert dialog; settles when the user closes it. */
export function alertDialog(text: string): Promise<void> {
  return enqueue(() => openDialog(text, 'alert')).then(() => undefined);
}

/**
 * Asks the user `text` in the app's confirmation dialog: true for OK, false
 * for Cancel (or Escape). Nothing should go on until it has settled.
 */
export function confirmDialog(text: string): Promise<boolean> {
  return enqueue(() => openDialog(text, 'confirm'));
}

/** Shows `text` in the app's alert dialog without waiting for it to close. */
export function showAlert(text: string): void {
  void alertDialog(text);
}
