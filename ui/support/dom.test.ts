// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import type { Translator } from '../i18n';
import { decodeAttachment, renderAttachments } from './attachments';
import { confirmLogsDialog, confirmImageDialog } from './confirm';
import { emojiPicker, supportEmojis } from './emoji';

const t: Translator = (key) => `[${key}]`;
const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');
const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => document.body.replaceChildren());

describe('attachments', () => {
  it('shows images inline, text in a disclosure, and every name as text', async () => {
    const box = document.createElement('div');
    document.body.append(box);
    const evil = '<img src=x onerror="window.hacked=1">.png';
    renderAttachments(
      box,
      [
        { name: evil, mime_type: 'image/png', data: 'iVBORw0KGgo=' },
        { name: 'notes.txt', mime_type: 'text/plain', data: b64('héllo <b>world</b>\n') },
        { name: 'manual.pdf', mime_type: 'application/pdf', data: 'JVBERi0=' },
        { name: 'vector.svg', mime_type: 'image/svg+xml', data: b64('<svg onload="alert(1)"/>') },
      ],
      async () => undefined,
    );
    const blocks = [...box.querySelectorAll('.support-attachment')];
    expect(blocks).toHaveLength(4);
    const img = blocks[0].querySelector('img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(img.getAttribute('alt')).toBe(evil);
    expect(blocks[0].querySelector('button')!.textContent).toBe(evil);
    expect(box.querySelectorAll('img')).toHaveLength(1);

    const details = blocks[1].querySelector('details')!;
    expect(details.querySelector('summary')!.textContent).toBe('notes.txt');
    details.open = true;
    details.dispatchEvent(new Event('toggle'));
    expect(details.querySelector('pre')!.textContent).toBe('héllo <b>world</b>\n');
    expect(details.querySelector('b')).toBeNull();

    expect(blocks[2].children).toHaveLength(1);
    expect(blocks[3].children).toHaveLength(1);
    expect((window as unknown as { hacked?: number }).hacked).toBeUndefined();
  });

  it('shows each failed save under its attachment and enables the button again', async () => {
    const box = document.createElement('div');
    const seen: string[] = [];
    renderAttachments(box, [{ name: 'a.txt', mime_type: 'application/octet-stream', data: 'YQ==' }], async (a) => {
      seen.push(Array.from(decodeAttachment(a)).join());
      throw 'Too many files with the same name';
    });
    const button = box.querySelector('button')!;
    button.click();
    expect(button.disabled).toBe(true);
    await tick();
    button.click();
    await tick();
    expect(seen).toEqual(['97', '97']);
    expect(button.disabled).toBe(false);
    const errors = [...box.querySelectorAll('.support-error')];
    expect(errors.map((e) => [e.textContent, e.getAttribute('role')])).toEqual([
      ['Too many files with the same name', 'alert'],
      ['Too many files with the same name', 'alert'],
    ]);
  });
});

describe('confirmations', () => {
  it('answers true only for the send button; Escape cancels without reaching the panel', async () => {
    let escaped = false;
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') escaped = true;
    });
    const logs = confirmLogsDialog(t);
    const dialog = document.querySelector('dialog.support-confirm')!;
    expect(document.activeElement?.textContent).toBe('[support.cancel]');
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    expect(await logs).toBe(false);
    expect(escaped).toBe(false);
    expect(document.querySelector('dialog')).toBeNull();

    const image = confirmImageDialog(t, 'data:image/png;base64,AAAA', 'shot.png');
    expect(document.activeElement?.className).toBe('support-confirm-send');
    expect(document.querySelector<HTMLImageElement>('dialog img')!.alt).toBe('shot.png');
    document.querySelector<HTMLButtonElement>('.support-confirm-send')!.click();
    expect(await image).toBe(true);
  });
});

describe('emoji picker', () => {
  function composer() {
    const form = document.createElement('form');
    form.innerHTML =
      '<textarea></textarea><button type="button" class="support-emoji-toggle"></button><div class="support-emoji-panel" hidden></div>';
    document.body.append(form);
    return { form, field: form.querySelector('textarea')!, toggle: form.querySelector('button')!, panel: form.querySelector<HTMLElement>('.support-emoji-panel')! };
  }

  it('has the forty emoji and puts one in place of the selection', () => {
    expect(supportEmojis).toHaveLength(40);
    expect(supportEmojis[32]).toBe('\u2764\uFE0F');
    const { form, field, toggle, panel } = composer();
    const drafts: string[] = [];
    form.addEventListener('input', () => drafts.push(field.value));
    const cleanUp = emojiPicker(form);
    toggle.click();
    expect([panel.hidden, toggle.getAttribute('aria-expanded')]).toEqual([false, 'true']);
    field.value = 'I am sad';
    field.setSelectionRange(5, 8);
    panel.querySelectorAll('button')[24].click();
    expect(field.value).toBe('I am \u{1F44D}');
    expect(drafts).toEqual(['I am \u{1F44D}']);
    expect(panel.hidden).toBe(false);

    let escaped = false;
    document.addEventListener('keydown', () => (escaped = true), { once: true });
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect([panel.hidden, escaped, document.activeElement === field]).toEqual([true, false, true]);

    toggle.click();
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(panel.hidden).toBe(true);
    cleanUp();
    toggle.click();
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(panel.hidden).toBe(false);
  });
});
