// @vitest-environment happy-dom
// The listen settings against the daemon simulator: what a save sends, the
// restart it causes, and the forms that may not be saved.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale } from '../i18n';
import { connectionState } from '../core/daemon/connection';
import { interfaces, listen } from '../core/daemon/stores';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import { listenBlock, listenChange, type ListenForm } from './listen';
import ListenPane, { listenTiming } from './ListenPane.svelte';

setLocale('en');

describe('listen form rules', () => {
  const form = (patch: Partial<ListenForm>): ListenForm => ({ chosen: 'eth0', username: '', password: '', saved: '', remote: false, ...patch });

  it.each([
    ['disabled sends no credentials', { chosen: '', username: 'a', password: 'b' }, { iface: null, username: null, password: null }, null],
    ['a first login needs both', { username: 'admin' }, { iface: 'eth0', username: 'admin', password: null }, 'lan.needCredentials'],
    ['a first login with both', { username: ' admin ', password: ' p ' }, { iface: 'eth0', username: 'admin', password: ' p ' }, null],
    ['no password goes alone', { saved: 'admin', password: 'p' }, { iface: 'eth0', username: null, password: 'p' }, 'lan.needCredentials'],
    ['a saved login may stay', { saved: 'admin', username: 'admin' }, { iface: 'eth0', username: 'admin', password: null }, null],
    ['a local rename keeps the password', { saved: 'admin', username: 'root' }, { iface: 'eth0', username: 'root', password: null }, null],
    ['a remote rename needs the password', { saved: 'admin', username: 'root', remote: true }, { iface: 'eth0', username: 'root', password: null }, 'lan.needPassword'],
    ['a remote rename with it', { saved: 'admin', username: 'root', password: 'p', remote: true }, { iface: 'eth0', username: 'root', password: 'p' }, null],
  ] as const)('%s', (_name, patch, sent, block) => {
    expect(listenChange(form(patch))).toEqual(sent);
    expect(listenBlock(form(patch))).toBe(block);
  });
});

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;
let alerts: string[] = [];
let watch: MutationObserver | null = null;

beforeAll(async () => {
  sim = await startSimulator({ timing: { restartMs: 150 } });
});
afterAll(() => sim.close());

beforeEach(async () => {
  await sim.control.comeBack();
  sim.control.setState({ timing: { restartMs: 150 } });
  Object.assign(sim.daemon.listen, { interface: null, username: '', password: '' });
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
  listen.set(null);
  interfaces.set([]);
  // The simulator answers first and goes away 100 ms later: the first
  // version probe comes after that, as it does with the real interval.
  Object.assign(listenTiming, { pollIntervalMs: 400, pollAttempts: 15 });
  alerts = [];
  watch?.disconnect();
  watch = new MutationObserver(() => {
    const text = document.querySelector('.app-dialog-text');
    if (!text || text.hasAttribute('data-seen')) return;
    text.setAttribute('data-seen', '');
    alerts.push(text.textContent ?? '');
    document.querySelector<HTMLButtonElement>('.app-dialog-ok')?.click();
  });
  watch.observe(document.body, { childList: true, subtree: true });
  sim.control.clearRequests();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const saveButton = () => $<HTMLButtonElement>('.listen-save');
const statusLine = () => $('.listen-status')?.textContent ?? '';
const posts = () => sim.control.requests().filter((r) => r.method === 'POST' && r.path === '/api/listen');

async function until(check: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Shows the pane once it holds what the daemon has (an answer from an earlier test may land first). */
async function open() {
  view = mount(ListenPane, { target: document.body });
  await until(() => get(listen) !== null && get(listen)!.interface === sim.daemon.listen.interface, 'the listen settings');
}

function choose(label: string) {
  $<HTMLButtonElement>('.sel-toggle')!.click();
  flushSync();
  [...document.querySelectorAll<HTMLButtonElement>('.sel-item')].find((b) => b.textContent!.trim().startsWith(label))!.click();
  flushSync();
}

function type(name: 'username' | 'password', value: string) {
  const el = $<HTMLInputElement>(`input[name="listen-${name}"]`)!;
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('saving', () => {
  it('opens an interface only with a login, waits for the restart, then shows where it listens', async () => {
    await open();
    expect($('.sel-toggle')!.textContent!.trim()).toBe('Disabled (localhost only)');
    expect(saveButton()).toBeNull();
    choose('wlan0');
    expect(saveButton()!.disabled).toBe(true);
    expect($('.listen-block')!.textContent).toBe('Other devices need a username and a password to control this VPN. Enter both.');
    type('username', 'admin');
    expect(saveButton()!.disabled).toBe(true);
    type('password', 'pässwort');
    expect(saveButton()!.disabled).toBe(false);
    expect($('.listen-block')).toBeNull();

    saveButton()!.click();
    flushSync();
    expect(saveButton()!.textContent!.trim()).toBe('Saving...');
    await until(() => saveButton()?.textContent!.trim() === 'Restarting...', 'the restart');
    expect(saveButton()!.disabled).toBe(true);
    await until(() => saveButton() === null, 'the daemon back');
    expect(posts().map((r) => r.body)).toEqual([{ interface: 'wlan0', username: 'admin', password: 'pässwort' }]);
    await until(() => statusLine() === 'Listening on 192.168.1.57:9847', 'the settings reloaded');
    expect($<HTMLInputElement>('input[name="listen-password"]')!.value).toBe('');
    expect(document.body.textContent).not.toContain('pässwort');

    // Only a new password: the saved user name goes with it.
    type('password', 'neu');
    expect(saveButton()!.disabled).toBe(false);
    saveButton()!.click();
    await until(() => posts().length === 2 && saveButton() === null, 'the second save');
    expect(posts()[1]!.body).toEqual({ interface: 'wlan0', username: 'admin', password: 'neu' });
    await until(() => sim.control.requests().filter((r) => r.path === '/api/listen').length === 5, 'the settings reloaded');
  });

  it('closes the port with the interface alone, also one that went away', async () => {
    Object.assign(sim.daemon.listen, { interface: 'usb0', username: 'admin', password: 'x' });
    await open();
    expect(statusLine()).toBe('Interface not available');
    expect($('.sel-toggle')!.textContent!.trim()).toBe('usb0');
    expect($<HTMLInputElement>('input[name="listen-username"]')!.value).toBe('admin');
    choose('Disabled');
    saveButton()!.click();
    await until(() => saveButton() === null, 'the daemon back');
    expect(posts().map((r) => r.body)).toEqual([{ interface: null }]);
    await until(() => statusLine() === '', 'the settings reloaded');
  });

  it('keeps the fields of a refused change and reports it', async () => {
    await open();
    choose('eth0');
    type('username', 'admin');
    type('password', 'pw');
    sim.control.fail({ path: '/api/listen', status: 400, error: 'Port in use' });
    saveButton()!.click();
    await until(() => alerts.length === 1, 'the alert');
    expect(alerts).toEqual(['Failed: Port in use']);
    await until(() => !saveButton()!.disabled, 'the button back');
    expect(saveButton()!.textContent!.trim()).toBe('Save & Restart');
    expect($<HTMLInputElement>('input[name="listen-password"]')!.value).toBe('pw');
  });

  it('gives up on a daemon that does not come back', async () => {
    sim.control.setState({ timing: { restartMs: 60_000 } });
    listenTiming.pollAttempts = 4;
    await open();
    choose('eth0');
    type('username', 'admin');
    type('password', 'pw');
    saveButton()!.click();
    await until(() => statusLine() === 'Daemon did not come back. Check service status.', 'giving up');
    expect(saveButton()!.disabled).toBe(false);
    expect(saveButton()!.textContent!.trim()).toBe('Save & Restart');
  });
});

describe('on a remote connection', () => {
  let remote: Simulator;
  beforeAll(async () => {
    remote = await startSimulator({ host: '127.0.0.2', user: 'admin', password: 'old', timing: { restartMs: 150 } });
    Object.assign(remote.daemon.listen, { interface: 'eth0', username: 'admin', password: 'old' });
  });
  afterAll(() => remote.close());

  it('needs the password to rename the login, and presents the new login to the restarted daemon', async () => {
    connectionState.set({ status: 'connected', host: `${remote.host}:${remote.port}`, username: 'admin', password: 'old', isRemote: true });
    view = mount(ListenPane, { target: document.body });
    await until(() => get(listen)?.interface === 'eth0', 'the listen settings');
    expect(statusLine()).toBe('Listening on 192.168.1.23:9847');
    type('username', 'root');
    expect(saveButton()!.disabled).toBe(true);
    expect($('.listen-block')!.textContent).toBe('Enter the password too: this VPN is controlled remotely, and a new username needs its password.');
    type('password', 'new');
    remote.control.clearRequests();
    saveButton()!.click();
    await until(() => get(connectionState).username === 'root', 'the new login');
    expect(get(connectionState)).toMatchObject({ username: 'root', password: 'new' });
    await until(() => saveButton() === null, 'the daemon back');
    await until(() => remote.control.requests().filter((r) => r.path === '/api/listen').length === 2, 'the settings reloaded');
    const after = remote.control.requests().filter((r) => r.path !== '/api/listen');
    expect(after.length).toBeGreaterThan(0);
    for (const r of after) {
      expect(Buffer.from(String(r.headers.authorization).replace('Basic ', ''), 'base64').toString()).toBe('root:new');
    }
  });
});
