// The message field's emoji picker.

export const supportEmojis: readonly string[] = Object.freeze([
  '\u{1F600}', '\u{1F602}', '\u{1F642}', '\u{1F60A}', '\u{1F60D}', '\u{1F609}', '\u{1F60E}', '\u{1F607}',
  '\u{1F914}', '\u{1F605}', '\u{1F62C}', '\u{1F615}', '\u{1F622}', '\u{1F62D}', '\u{1F621}', '\u{1F92F}',
  '\u{1F62E}', '\u{1F634}', '\u{1F643}', '\u{1F917}', '\u{1F973}', '\u{1F937}', '\u{1F648}', '\u{1F440}',
  '\u{1F44D}', '\u{1F44E}', '\u{1F44C}', '\u{1F44F}', '\u{1F64F}', '\u{1F44B}', '\u{1F4AA}', '\u{1F91D}',
  '\u2764\uFE0F', '\u{1F525}', '\u{1F389}', '\u2705', '\u274C', '\u26A0\uFE0F', '\u{1F4A1}', '\u{1F680}',
]);

/** Wires the picker of the composer form; returns the clean-up. */
export function emojiPicker(form: HTMLFormElement): () => void {
  const toggle = form.querySelector<HTMLButtonElement>('.support-emoji-toggle');
  const panel = form.querySelector<HTMLElement>('.support-emoji-panel');
  const field = form.querySelector<HTMLTextAreaElement>('textarea');
  if (!toggle || !panel || !field) return () => undefined;

  panel.replaceChildren(
    ...supportEmojis.map((emoji) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = emoji;
      b.dataset.emoji = emoji;
      return b;
    }),
  );

  const setOpen = (open: boolean) => {
    panel.hidden = !open;
    toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  };
  setOpen(false);

  toggle.addEventListener('click', () => setOpen(panel.hidden));
  panel.addEventListener('click', (event) => {
    const button = (event.target as Element | null)?.closest<HTMLButtonElement>('button[data-emoji]');
    if (!button || !panel.contains(button)) return;
    const emoji = button.dataset.emoji ?? '';
    field.focus();
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.setRangeText(emoji, start, end, 'end');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  form.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || panel.hidden) return;
    event.stopPropagation();
    event.preventDefault();
    setOpen(false);
    field.focus();
  });
  const outside = (event: PointerEvent) => {
    if (!panel.hidden && !form.contains(event.target as Node | null)) setOpen(false);
  };
  document.addEventListener('pointerdown', outside);
  return () => document.removeEventListener('pointerdown', outside);
}
