// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, tick, unmount, type Component } from 'svelte';
import { get, writable } from 'svelte/store';
import { setLocale } from '../../i18n';
import { DaemonApiError, DaemonTransportError } from '../../core/daemon/errors';
import InlineAlert from './InlineAlert.svelte';
import SettingRow from './SettingRow.svelte';
import SettingSelect from './SettingSelect.svelte';
import SettingSwitch from './SettingSwitch.svelte';
import { alertFailed } from './alerts';

let mounted: ReturnType<typeof mount>[] = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show<P extends Record<string, any>>(component: Component<P>, props: P) {
  mounted.push(mount(component, { target: document.body, props }));
  flushSync();
}

beforeEach(() => {
  setLocale('en');
});

afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

/** A change the test settles by hand. */
function heldChange() {
  let finish!: (ok: boolean) => void;
  const calls: unknown[] = [];
  const run = vi.fn((value: unknown) => {
    calls.push(value);
    return new Promise<void>((resolve, reject) => {
      finish = (ok) => (ok ? resolve() : reject(new Error('refused')));
    });
  });
  return { run, calls, finish: (ok: boolean) => finish(ok) };
}

const settle = async () => {
  for (let i = 0; i < 3; i++) await tick();
  flushSync();
};

describe('SettingSwitch', () => {
  // The daemon's value as a store, and a switch showing it.
  function setup(initial: boolean) {
    const stored = writable(initial);
    const change = heldChange();
    const props = $state({ checked: initial, label: 'Kill switch', onchange: change.run });
    stored.subscribe((v) => (props.checked = v));
    show(SettingSwitch, props);
    const box = document.querySelector<HTMLInputElement>('.toggle input')!;
    return { stored, change, box };
  }

  it.each([
    ['a refused change snaps back although the reloaded value is the same', false, false],
    ['an accepted change keeps the new state that the reload brings', true, true],
  ])('%s', async (_name, accepted, after) => {
    const { stored, change, box } = setup(false);
    box.click();
    flushSync();
    expect(change.calls).toEqual([true]);
    expect(box.checked).toBe(true); // the user's choice while it runs
    if (accepted) stored.set(true);
    else stored.set(false); // the reload brings the old value again
    change.finish(accepted);
    if (!accepted) vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await settle();
    expect(box.checked).toBe(after);
  });

  it('follows the store while no change runs, and names itself', () => {
    const { stored, box } = setup(true);
    expect(box.checked).toBe(true);
    expect(box.getAttribute('aria-label')).toBe('Kill switch');
    stored.set(false);
    flushSync();
    expect(box.checked).toBe(false);
  });

  it('a change that resolves without a reload shows the store again', async () => {
    const { change, box } = setup(false);
    box.click();
    change.finish(true);
    await settle();
    expect(box.checked).toBe(false);
  });
});

describe('SettingSelect', () => {
  const options = [
    { value: 'throughput', label: 'Throughput' },
    { value: 'latency', label: 'Latency' },
  ];

  it('shows and locks the choice while it runs, then the store again', async () => {
    const stored = writable('throughput');
    const change = heldChange();
    const props = $state({ options, value: get(stored), onchange: change.run });
    stored.subscribe((v) => (props.value = v));
    show(SettingSelect, props);
    const toggle = () => document.querySelector<HTMLButtonElement>('.sel-toggle')!;
    toggle().click();
    flushSync();
    const items = [...document.querySelectorAll<HTMLElement>('.sel-item')];
    items.find((i) => i.textContent?.trim() === 'Latency')!.click();
    flushSync();
    expect(change.calls).toEqual(['latency']);
    expect(toggle().textContent?.trim()).toBe('Latency');
    expect(toggle().disabled).toBe(true);

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    change.finish(false); // refused; the store keeps "throughput"
    await settle();
    expect(toggle().textContent?.trim()).toBe('Throughput');
    expect(toggle().disabled).toBe(false);

    stored.set('latency');
    flushSync();
    expect(toggle().textContent?.trim()).toBe('Latency');
  });
});

describe('SettingRow and InlineAlert', () => {
  it('a row holds label, description and its control; the description is optional', () => {
    const control = createRawSnippet(() => ({ render: () => '<button class="ctl">x</button>' }));
    show(SettingRow, { label: 'Restore connection', description: 'Reconnect at start-up', children: control });
    show(SettingRow, { label: 'Plain', children: control });
    const rows = [...document.querySelectorAll('.setting-row')];
    expect(rows.map((r) => r.querySelector('.setting-label')!.textContent)).toEqual(['Restore connection', 'Plain']);
    expect(rows.map((r) => r.querySelector('.setting-desc')?.textContent ?? null)).toEqual(['Reconnect at start-up', null]);
    expect(rows.every((r) => r.querySelector('.ctl') !== null)).toBe(true);
  });

  it('an inline alert shows a message as an alert, and nothing without one', () => {
    const props = $state<{ message: string | null }>({ message: null });
    show(InlineAlert, props);
    expect(document.querySelector('.inline-alert')).toBeNull();
    props.message = 'Clock check failed';
    flushSync();
    const alert = document.querySelector('.inline-alert')!;
    expect(alert.getAttribute('role')).toBe('alert');
    expect(alert.textContent).toBe('Clock check failed');
  });
});

describe('alertFailed', () => {
  it.each([
    [new DaemonApiError('kill switch locked', 409, null), 'Failed: kill switch locked'],
    [new DaemonTransportError(true), 'Failed: Daemon unreachable'],
    [null, 'Failed: Unknown error'],
  ])('%s', async (error, text) => {
    alertFailed(error);
    await vi.waitFor(() => expect(document.querySelector('.app-dialog-text')?.textContent).toBe(text));
    document.querySelector<HTMLButtonElement>('.app-dialog-ok')!.click();
    await vi.waitFor(() => expect(document.querySelector('.app-dialog')).toBeNull());
  });
});
