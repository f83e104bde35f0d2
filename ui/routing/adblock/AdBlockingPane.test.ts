// @vitest-environment happy-dom
// Ad blocking against the daemon simulator.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale, translateIn } from '../../i18n';
import { connectionState } from '../../core/daemon/connection';
import { adBlocking } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import AdBlockingPane from './AdBlockingPane.svelte';

setLocale('en');
const en = (key: string, params?: Record<string, string | number>) => translateIn('en', key, params);

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;

beforeAll(async () => {
  sim = await startSimulator({ timing: { changeMs: 20 } });
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
});
afterAll(async () => {
  // A preparation of the last pane may still be on its way.
  await new Promise((r) => setTimeout(r, 200));
  await sim.close();
});

beforeEach(() => {
  adBlocking.set({ preset: 'off', domains: 0, fetched_at: 0 });
  sim.control.setState({ ad_blocking: { fail_prepare: null, fail_download: null, preset: 'off' } });
  sim.control.clearRequests();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const radios = () => [...document.querySelectorAll<HTMLInputElement>('input[name="ad-blocking-preset"]')];
const radio = (tier: string) => radios().find((r) => r.value === tier)!;
const posts = (path: string) => sim.control.requests().filter((r) => r.method === 'POST' && r.path === path);

async function until(check: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

const preparedAll = () => radios().length === 4 && radios().every((r) => !r.disabled);

describe('ad blocking', () => {
  it('prepares the three tiers in order with progress; a failure stops there and Retry prepares again', async () => {
    sim.control.setState({ ad_blocking: { fail_prepare: 'normal' } });
    view = mount(AdBlockingPane, { target: document.body });
    flushSync();
    expect($('.ad-blocking-preparing')!.textContent).toBe(en('adBlocking.preparing', { n: 0 }));
    expect($('progress')!.getAttribute('aria-label')).toBe(en('adBlocking.preparing', { n: 0 }));
    expect(radios().every((r) => r.disabled)).toBe(true);
    await until(() => $('.ad-blocking-error') !== null, 'the failure');
    expect($('.ad-blocking-error')!.textContent).toBe('Could not download the normal blocklist: connection timed out');
    expect(posts('/api/ad-blocking/prepare').map((r) => r.body)).toEqual([{ preset: 'light' }, { preset: 'normal' }]);
    expect($('progress')).toBeNull();
    expect(radios().every((r) => r.disabled)).toBe(true);

    sim.control.setState({ ad_blocking: { fail_prepare: null } });
    sim.control.clearRequests();
    $<HTMLButtonElement>('.ad-blocking-retry')!.click();
    await until(() => $('.ad-blocking-preparing')?.textContent === en('adBlocking.preparing', { n: 2 }), 'two tiers');
    await until(preparedAll, 'all tiers');
    expect(posts('/api/ad-blocking/prepare').map((r) => r.body)).toEqual([{ preset: 'light' }, { preset: 'normal' }, { preset: 'pro' }]);
    expect($('.ad-blocking-error')).toBeNull();
    expect($('.ad-blocking-retry')).toBeNull();
  });

  it('chooses a tier, shows its status, refreshes it, and sends "off" as a choice', async () => {
    view = mount(AdBlockingPane, { target: document.body });
    await until(preparedAll, 'all tiers');
    expect($('.ad-blocking-status')).toBeNull();
    expect($<HTMLButtonElement>('.ad-blocking-refresh')!.disabled).toBe(true);

    radio('normal').click();
    flushSync();
    expect($('.ad-blocking-status')!.textContent).toBe(en('adBlocking.working'));
    await until(() => $('.ad-blocking-status')!.textContent!.startsWith('121877 domains · Updated '), 'the status');
    expect(radio('normal').checked).toBe(true);
    $<HTMLButtonElement>('.ad-blocking-refresh')!.click();
    await until(() => posts('/api/ad-blocking/refresh').length === 1 && preparedAll(), 'the refresh');
    expect(posts('/api/ad-blocking/refresh')[0]!.body).toEqual({});

    radio('off').click();
    await until(() => $('.ad-blocking-status') === null && preparedAll(), 'off');
    expect(posts('/api/ad-blocking').map((r) => r.body)).toEqual([{ preset: 'normal' }, { preset: 'off' }]);
  });

  it('a refused change shows why and the radios snap back to the daemon\'s tier', async () => {
    view = mount(AdBlockingPane, { target: document.body });
    await until(preparedAll, 'all tiers');
    sim.control.setState({ ad_blocking: { fail_download: 'Blocklist <b>server</b> unreachable' } });
    radio('pro').click();
    flushSync();
    expect(radio('pro').checked).toBe(true);
    await until(() => $('.ad-blocking-error') !== null && preparedAll(), 'the failure');
    expect($('.ad-blocking-error')!.textContent).toBe('Blocklist <b>server</b> unreachable');
    expect($('.ad-blocking-error b')).toBeNull();
    expect(radio('off').checked).toBe(true);
    expect(radio('pro').checked).toBe(false);
  });
});
