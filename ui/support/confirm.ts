// The modal confirmations before logs or a screenshot go to support.

import type { Translator } from '../i18n';

export function confirmSupportSend(
  t: Translator,
  titleKey: string,
  textKey: string,
  sendKey: string,
  extra: HTMLElement | null = null,
  focusSend = false,
): Promise<boolean> {
  const dialog = document.createElement('dialog');
  dialog.className = 'support-confirm';
  dialog.setAttribute('aria-labelledby', 'support-confirm-title');
  const heading = document.createElement('h2');
  heading.id = 'support-confirm-title';
  heading.textContent = t(titleKey);
  const text = document.createElement('p');
  text.textContent = t(textKey);
  const row = document.createElement('div');
  row.className = 'support-confirm-actions';
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.textContent = t('support.cancel');
  const send = document.createElement('button');
  send.type = 'button';
  send.className = 'support-confirm-send';
  send.textContent = t(sendKey);
  row.append(cancel, send);
  dialog.append(heading, text, ...(extra ? [extra] : []), row);

  return new Promise<boolean>((resolve) => {
    cancel.addEventListener('click', () => dialog.close(''));
    send.addEventListener('click', () => dialog.close('send'));
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      dialog.close('');
    });
    // Escape ends here: the slide panel behind stays open.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') event.stopPropagation();
    });
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'send');
      dialog.remove();
    });
    document.body.append(dialog);
    dialog.returnValue = '';
    dialog.showModal();
    (focusSend ? send : cancel).focus();
  });
}

export function confirmLogsDialog(t: Translator): Promise<boolean> {
  return confirmSupportSend(t, 'support.confirmLogsTitle', 'support.confirmLogsText', 'support.sendLogs');
}

export function confirmImageDialog(t: Translator, dataUrl: string, fileName: string): Promise<boolean> {
  const img = document.createElement('img');
  img.className = 'support-confirm-image';
  img.src = dataUrl;
  img.alt = fileName;
  return confirmSupportSend(t, 'support.confirmImageTitle', 'support.confirmImageText', 'support.sendImage', img, true);
}
