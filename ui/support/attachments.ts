// Drawing a message's attachments. Everything that comes from support is
// put into the page as text (names, text files) or as a data: URL of one of
// four image types; nothing from an attachment is ever parsed as markup.

import type { SupportAttachment } from './types';

export const INLINE_IMAGE_TYPES: ReadonlySet<string> = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

export type SaveAttachment = (attachment: SupportAttachment) => Promise<void>;

/** The bytes of an attachment's standard Base64 data. */
export function decodeAttachment(attachment: Pick<SupportAttachment, 'data'>): Uint8Array {
  const binary = atob(attachment.data);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

function decodeText(attachment: SupportAttachment): string {
  try {
    return new TextDecoder('utf-8').decode(decodeAttachment(attachment));
  } catch {
    return '';
  }
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function drawOne(doc: Document, attachment: SupportAttachment, save: SaveAttachment): HTMLElement {
  const block = doc.createElement('div');
  block.className = 'support-attachment';
  if (INLINE_IMAGE_TYPES.has(attachment.mime_type) && /^[A-Za-z0-9+/]*={0,2}$/.test(attachment.data)) {
    const img = doc.createElement('img');
    img.src = `data:${attachment.mime_type};base64,${attachment.data}`;
    img.alt = attachment.name;
    img.decoding = 'async';
    img.loading = 'lazy';
    block.append(img);
  } else if (attachment.mime_type === 'text/plain') {
    const details = doc.createElement('details');
    const summary = doc.createElement('summary');
    summary.textContent = attachment.name;
    const pre = doc.createElement('pre');
    details.append(summary, pre);
    // Decoded when first opened: a log excerpt can be large.
    details.addEventListener(
      'toggle',
      () => {
        if (details.open && !pre.textContent) pre.textContent = decodeText(attachment);
      },
    );
    block.append(details);
  }
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = 'support-attachment-save';
  button.textContent = attachment.name;
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await save(attachment);
    } catch (e) {
      const error = doc.createElement('p');
      error.className = 'support-error';
      error.setAttribute('role', 'alert');
      error.textContent = errorText(e);
      block.append(error);
    } finally {
      button.disabled = false;
    }
  });
  block.append(button);
  return block;
}

/** Draws the attachments of one message into `container`, replacing what was there. */
export function renderAttachments(
  container: HTMLElement,
  attachments: readonly SupportAttachment[] = [],
  save: SaveAttachment,
): void {
  container.replaceChildren(...attachments.map((a) => drawOne(container.ownerDocument, a, save)));
}
