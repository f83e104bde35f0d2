// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale, translate } from '../i18n';
import LazyPane from './LazyPane.svelte';
import RouteBadge from './rules/RouteBadge.svelte';

setLocale('en');

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

describe('a pane fetched on first showing', () => {
  it('shows once fetched, at once on the next showing, and says so when its code fails to load', async () => {
    const load = vi.fn(() => Promise.resolve({ default: RouteBadge }));
    let view = mount(LazyPane, { target: document.body, props: { load } });
    flushSync();
    expect(document.querySelector('.route-badge')).toBeNull();
    await settle();
    expect(document.querySelector('.route-badge')).not.toBeNull();
    unmount(view);
    view = mount(LazyPane, { target: document.body, props: { load } });
    flushSync();
    expect(document.querySelector('.route-badge')).not.toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
    unmount(view);

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    view = mount(LazyPane, { target: document.body, props: { load: () => Promise.reject(new Error('gone')) } });
    await settle();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(translate('common.failed', { msg: 'gone' }));
    expect(console.warn).toHaveBeenCalledTimes(1);
    unmount(view);
  });
});
