// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { DIALOG_TITLE, alertDialog, confirmDialog } from './alerts';

const dialog = () => document.querySelector<HTMLElement>('.app-dialog');
const key = (k: string, target: EventTarget = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const tick = () => new Promise((r) => setTimeout(r, 0));
const settled = async <T>(p: Promise<T>) => {
  let done = false;
  void p.then(() => (done = true));
  await new Promise((r) => setTimeout(r, 0));
  return done;
};

afterEach(() => {
  document.body.innerHTML = '';
  document.documentElement.lang = '';
});

describe('app dialogs', () => {
  it('an alert is titled with the product name, shows the text, blocks until closed, and hands the focus back', async () => {
    const app = document.createElement('div');
    const opener = document.createElement('button');
    app.append(opener);
    document.body.append(app);
    opener.focus();

    const shown = alertDialog('Connection failed: Request failed');
    await tick();
    const d = dialog()!;
    expect(d.getAttribute('role')).toBe('alertdialog');
    expect(d.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(d.getAttribute('aria-labelledby')!)!.textContent).toBe(DIALOG_TITLE);
    expect(DIALOG_TITLE).toBe('Qelnet Lumo');
    expect(d.querySelector('.app-dialog-text')!.textContent).toBe('Connection failed: Request failed');
    expect(d.querySelectorAll('button')).toHaveLength(1);
    expect(document.activeElement).toBe(d.querySelector('.app-dialog-ok'));
    expect(app.inert).toBe(true);
    expect(await settled(shown)).toBe(false);

    key('Enter');
    await shown;
    expect(dialog()).toBeNull();
    expect(app.inert).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ['Enter on OK', () => key('Enter'), true],
    ['Escape', () => key('Escape'), false],
    ['a click on Cancel', () => document.querySelector<HTMLButtonElement>('.app-dialog-cancel')!.click(), false],
    ['a click on OK', () => document.querySelector<HTMLButtonElement>('.app-dialog-ok')!.click(), true],
    ['Enter on Cancel', () => key('Enter', document.querySelector('.app-dialog-cancel')!), false],
  ])('a confirmation answers %s', async (_name, act, answer) => {
    const asked = confirmDialog('Reset everything learned?');
    await tick();
    expect(await settled(asked)).toBe(false);
    act();
    await expect(asked).resolves.toBe(answer);
    expect(dialog()).toBeNull();
  });

  it('keeps Tab inside, Escape away from the page, and shows one dialog at a time in order', async () => {
    let pageSawEscape = false;
    document.addEventListener('keydown', (e) => e.key === 'Escape' && (pageSawEscape = true));
    const first = confirmDialog('first');
    const second = alertDialog('second');
    await tick();
    expect(document.querySelectorAll('.app-dialog')).toHaveLength(1);
    const [cancel, ok] = [...document.querySelectorAll<HTMLButtonElement>('.app-dialog button')];
    expect([cancel!.textContent, ok!.textContent]).toEqual(['Cancel', 'OK']);
    key('Tab');
    expect(document.activeElement).toBe(cancel);
    key('Tab');
    expect(document.activeElement).toBe(ok);
    key('Escape');
    await expect(first).resolves.toBe(false);
    expect(pageSawEscape).toBe(false);
    await tick();
    expect(dialog()!.textContent).toContain('second');
    key('Escape');
    await second;
    expect(dialog()).toBeNull();
  });

  it('labels its buttons in the page language', async () => {
    document.documentElement.lang = 'zh-Hans';
    const asked = confirmDialog('?');
    await tick();
    expect([...document.querySelectorAll('.app-dialog button')].map((b) => b.textContent)).toEqual(['取消', '确定']);
    key('Enter');
    await asked;
  });
});

describe('callers', () => {
  it('every alert and confirmation of the app goes through these dialogs', async () => {
    const { readdirSync, readFileSync } = await import('node:fs');
    const { fileURLToPath } = await import('node:url');
    const { dirname, join } = await import('node:path');
    const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
    const offenders = readdirSync(ui, { recursive: true, encoding: 'utf8' })
      .filter((f) => /\.(ts|svelte)$/.test(f) && !/\.test\.ts$/.test(f))
      .filter((f) => /(?<![\w.])(?:window\.|globalThis\.)?(?:alert|confirm)\s*\(/.test(readFileSync(join(ui, f), 'utf8')));
    expect(offenders).toEqual([]);
  });
});
