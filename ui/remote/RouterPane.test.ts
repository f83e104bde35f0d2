// @vitest-environment happy-dom
// Router mode and LAN DNS against the daemon simulator.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale } from '../i18n';
import { connectionState } from '../core/daemon/connection';
import { initialStatus, pollStatus, status } from '../core/daemon/polling';
import { interfaces, router } from '../core/daemon/stores';
import { startSimulator, type Simulator } from '../../sim/qeld-sim.mjs';
import RouterPane from './RouterPane.svelte';

setLocale('en');

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;

async function use(platform: 'linux' | 'openwrt') {
  if (sim) await sim.close();
  sim = await startSimulator({ platform, timing: { changeMs: 5 } });
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
}

beforeAll(() => use('linux'));
afterAll(() => sim.close());

beforeEach(async () => {
  status.set({ ...initialStatus });
  router.set(null);
  interfaces.set([]);
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const modeSwitch = () => $<HTMLInputElement>('.router-mode .toggle input')!;
const rows = () => [...document.querySelectorAll<HTMLLabelElement>('.network-choice')];
const row = (name: string) => rows().find((r) => r.querySelector('.network-name')!.textContent === name)!;
const posts = (path: string) => sim.control.requests().filter((r) => r.method === 'POST' && r.path === path);

async function until(check: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function open() {
  await pollStatus();
  view = mount(RouterPane, { target: document.body });
  await until(() => rows().length > 0, 'the router state');
}

describe('router mode', () => {
  it('can be switched on the first time once a LAN is ticked, sending exactly that', async () => {
    await open();
    expect(rows().map((r) => r.querySelector('.network-name')!.textContent)).toEqual(['wlan0', 'enx0050b6', 'docker0']);
    expect(row('docker0').textContent).toContain('— Unavailable');
    expect(row('docker0').querySelector('input')!.disabled).toBe(true);
    expect($('.router-select-one')).not.toBeNull();
    expect(modeSwitch().disabled).toBe(true);
    expect($('.sel-toggle')!.textContent!.trim()).toBe('Auto (eth0)');

    row('wlan0').querySelector('input')!.click();
    flushSync();
    expect(row('wlan0').classList.contains('checked')).toBe(true);
    expect(modeSwitch().disabled).toBe(false);
    sim.control.clearRequests();
    modeSwitch().click();
    await until(() => posts('/api/router').length === 1 && !modeSwitch().disabled, 'the save');
    expect(posts('/api/router')[0]!.raw).toBe('{"enabled":true,"lan_interfaces":["wlan0"],"wan_interface":null}');
    await until(() => modeSwitch().checked, 'router mode on');
    expect(sim.daemon.router.enabled).toBe(true);
    await until(() => $('.router-dns') !== null, 'the LAN DNS pane');
  });

  it('shows LAN DNS waiting for the VPN, and a busy port 53 blocks it', async () => {
    Object.assign(sim.daemon.router, { enabled: true, lan_interfaces: ['wlan0'] });
    await open();
    await until(() => $('.router-dns') !== null, 'the LAN DNS pane');
    const dnsSwitch = () => $<HTMLInputElement>('.router-dns .toggle input')!;
    dnsSwitch().click();
    await until(() => $('.router-dns-line')?.textContent === 'Starts on port 53 when connected.', 'LAN DNS on');
    expect(posts('/api/router/dns').at(-1)!.body).toEqual({ enabled: true, port: 53 });
    dnsSwitch().click();
    await until(() => !dnsSwitch().checked && !dnsSwitch().disabled, 'LAN DNS off');
    sim.control.setState({ router_dns: { port53_available: false } });
    router.set(null);
    if (view) unmount(view);
    document.body.innerHTML = '';
    await open();
    await until(() => $('.router-dns-line')?.textContent === 'Port 53 is unavailable on the selected LAN addresses.', 'the busy port');
    expect(dnsSwitch().disabled).toBe(true);
  });
});

describe("the daemon's texts", () => {
  afterEach(() => sim.control.setState({ interfaces: 'desktop' }));

  it('are shown as text, never as markup: interface names, addresses and errors', async () => {
    const markup = '<img src="x" onerror="globalThis.__pwned = 1">';
    sim.control.setState({
      interfaces: [
        { name: 'eth0', ip: '192.168.1.23', wan: true },
        { name: `<b>lan</b>`, ip: '10.1.1.1', addresses: [`${markup}/24`] },
      ],
    });
    await open();
    const lan = rows()[0]!;
    expect(lan.querySelector('.network-name')!.textContent).toBe('<b>lan</b>');
    expect(lan.querySelector('.network-addresses')!.textContent).toBe(`${markup}/24`);
    expect(document.querySelector('.router-mode b, .router-mode img')).toBeNull();

    sim.control.fail({ path: '/api/router', status: 400, error: markup });
    lan.querySelector('input')!.click();
    flushSync();
    modeSwitch().click();
    await until(() => document.querySelector('.app-dialog-text') !== null, 'the failure alert');
    expect(document.querySelector('.app-dialog-text')!.textContent).toBe(`Failed: ${markup}`);
    expect(document.querySelector('.app-dialog img')).toBeNull();
    expect((globalThis as Record<string, unknown>).__pwned).toBeUndefined();
    document.querySelector<HTMLButtonElement>('.app-dialog-ok')!.click();
  });
});

describe('on OpenWrt', () => {
  beforeAll(() => use('openwrt'));

  it('shows the WAN side and never sends one', async () => {
    await open();
    expect($('.network-summary')!.textContent).toBe('wan');
    expect(rows().map((r) => r.querySelector('.network-name')!.textContent)).toEqual(['br-lan', 'wlan0']);
    row('br-lan').querySelector('input')!.click();
    flushSync();
    $<HTMLButtonElement>('.router-save')!.click();
    await until(() => $('.router-save')!.textContent!.trim() === 'Saved', 'the save');
    expect(posts('/api/router').at(-1)!.body).toEqual({ enabled: false, lan_interfaces: ['br-lan'], wan_interface: null });
  });
});
