// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale, translate } from '../../i18n';
import LazyView from './LazyView.svelte';
import Spinner from './Spinner.svelte';

setLocale('en');

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

describe('a view fetched on first showing', () => {
  it('shows once fetched with the properties given, at once on the next showing, and says so when its code fails to load', async () => {
    const load = vi.fn(() => Promise.resolve({ default: Spinner }));
    let view = mount(LazyView, { target: document.body, props: { load, size: 40 } });
    flushSync();
    expect(document.querySelector('.spinner')).toBeNull();
    await settle();
    expect(document.querySelector('.spinner')!.getAttribute('width')).toBe('40');
    unmount(view);
    view = mount(LazyView, { target: document.body, props: { load } });
    flushSync();
    expect(document.querySelector('.spinner')).not.toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
    unmount(view);

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    view = mount(LazyView, { target: document.body, props: { load: () => Promise.reject(new Error('gone')) } });
    await settle();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(translate('common.failed', { msg: 'gone' }));
    expect(console.warn).toHaveBeenCalledTimes(1);
    unmount(view);
  });

  it('keeps the code that comes after the view that asked for it has gone', async () => {
    let arrive: (m: { default: typeof Spinner }) => void = () => undefined;
    const load = vi.fn(() => new Promise<{ default: typeof Spinner }>((r) => (arrive = r)));
    // As a closed panel's view gives it: the loader is no longer readable.
    let gone = false;
    const props = {
      get load() {
        if (gone) throw new TypeError('the panel is gone');
        return load;
      },
    };
    let view = mount(LazyView, { target: document.body, props });
    flushSync();
    unmount(view);
    gone = true;
    arrive({ default: Spinner });
    await settle();
    view = mount(LazyView, { target: document.body, props: { load } });
    flushSync();
    expect(document.querySelector('.spinner')).not.toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
    unmount(view);
  });
});
