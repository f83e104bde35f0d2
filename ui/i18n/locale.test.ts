// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

// Loads the module fresh, as at application start.
async function start(): Promise<typeof import('./index')> {
  vi.resetModules();
  return import('./index');
}

function preferLanguage(tag: string | undefined): void {
  vi.stubGlobal('navigator', { language: tag, languages: tag ? [tag] : [] });
}

describe('language at start', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.setAttribute('lang', 'en');
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('detects the language on first start and stores it', async () => {
    preferLanguage('zh-TW');
    const { locale, localeReady, t, translate } = await start();
    expect(get(locale)).toBe('zh-Hant');
    expect(localStorage.getItem('qel.locale')).toBe('zh-Hant');
    expect(document.documentElement.lang).toBe('zh-Hant');
    // The texts arrive before the page first draws; t follows them.
    const seen: string[] = [];
    const stop = t.subscribe((tr) => seen.push(tr('common.failed', { msg: 'x' })));
    await localeReady;
    expect(translate('common.failed', { msg: 'x' })).toBe('失敗：x');
    expect(seen.at(-1)).toBe('失敗：x');
    stop();
  });

  it('keeps a stored choice over the desktop language', async () => {
    localStorage.setItem('qel.locale', 'ja');
    preferLanguage('zh-CN');
    const { locale } = await start();
    expect(get(locale)).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
  });

  it('replaces a stored id it does not know with the detected one', async () => {
    localStorage.setItem('qel.locale', 'fr');
    preferLanguage('ja-JP');
    const { locale } = await start();
    expect(get(locale)).toBe('ja');
    expect(localStorage.getItem('qel.locale')).toBe('ja');
  });

  it('falls back to English without a preferred language', async () => {
    preferLanguage(undefined);
    const { locale } = await start();
    expect(get(locale)).toBe('en');
    expect(localStorage.getItem('qel.locale')).toBe('en');
  });

  it('works on when storage fails', async () => {
    const failing = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    vi.stubGlobal('localStorage', failing);
    expect(() => localStorage.getItem('qel.locale')).toThrow();
    preferLanguage('ja');
    const { locale, setLocale, translate } = await start();
    expect(get(locale)).toBe('ja');
    await setLocale('zh-Hans');
    expect(translate('nav.servers')).toBe('服务器');
    expect(document.documentElement.lang).toBe('zh-Hans');
  });

  it('stores and marks every change of language', async () => {
    preferLanguage('en-US');
    const { setLocale, t } = await start();
    const titles: string[] = [];
    const stop = t.subscribe((tr) => titles.push(tr('settings.back')));
    await setLocale('ja');
    expect(localStorage.getItem('qel.locale')).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    expect(() => setLocale('de')).toThrow();
    expect(localStorage.getItem('qel.locale')).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    stop();
    expect(titles).toEqual(['Back to settings', '設定に戻る']);
  });
});
