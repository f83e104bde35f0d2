// @vitest-environment happy-dom
// The routing modes and the Rocket configs against the daemon simulator.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale, translateIn } from '../../i18n';
import { connectionState } from '../../core/daemon/connection';
import { initialStatus, pollStatus, status } from '../../core/daemon/polling';
import { activeRocketConfigId, aiRouting, rocketConfigs, routingMode } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import RoutingModePane from './RoutingModePane.svelte';
import { applyRoutingMode } from './routingMode';

setLocale('en');
const en = (key: string, params?: Record<string, string | number>) => translateIn('en', key, params);

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;

beforeAll(async () => {
  sim = await startSimulator({ timing: { changeMs: 5, downloadMs: 5 } });
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
});
afterAll(() => sim.close());

beforeEach(() => {
  status.set({ ...initialStatus });
  routingMode.set('full_tunnel');
  rocketConfigs.set([]);
  activeRocketConfigId.set(null);
  aiRouting.set(null);
  sim.control.setState({ routing_mode: 'full_tunnel', tun_enabled: true, rocket: { configs: [], active_id: null, fail_download: null, failing_rule_sets: null } });
  sim.control.clearRequests();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const $$ = <T extends Element = HTMLElement>(sel: string) => [...document.querySelectorAll<T>(sel)];
const card = (mode: string) => $<HTMLButtonElement>(`.mode-card[data-mode="${mode}"]`)!;
const checked = () => $$('.mode-card[aria-checked="true"]').map((c) => c.dataset.mode);
const calls = (method: string, path: string) => sim.control.requests().filter((r) => r.method === method && r.path === path);

async function until(check: () => boolean, what: string, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${document.body.textContent!.replace(/\s+/g, ' ').slice(0, 900)}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function open() {
  await pollStatus();
  view = mount(RoutingModePane, { target: document.body });
  await until(() => calls('GET', '/api/routing-mode').length > 0 && !card('full_tunnel').disabled, 'the mode');
}

describe('routing mode', () => {
  it('while capture is off only the full tunnel can be chosen, and the note names the kept mode', async () => {
    sim.control.setState({ tun_enabled: false, routing_mode: 'ai_routing' });
    await open();
    await until(() => checked()[0] === 'ai_routing', 'the AI mode');
    expect($$<HTMLButtonElement>('.mode-card').map((c) => [c.dataset.mode, c.disabled])).toEqual([
      ['full_tunnel', false],
      ['exclude_local_china', true],
      ['ai_routing', true],
      ['rocket_config', true],
    ]);
    expect($('.mode-suspended')!.textContent).toBe(`${en('mode.suspended')} (${en('mode.ai')})`);
    sim.control.setState({ routing_mode: 'full_tunnel' });
    card('full_tunnel').click();
    await until(() => checked()[0] === 'full_tunnel', 'full tunnel');
    expect($('.mode-suspended')!.textContent).toBe(en('mode.suspended'));
  });

  it('arrow keys move between the cards that can be chosen', async () => {
    sim.control.setState({ tun_enabled: false });
    await open();
    const key = (k: string) => $('.mode-list')!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    card('full_tunnel').focus();
    key('ArrowDown');
    // While capture is off only the full tunnel can be chosen: the focus stays.
    expect((document.activeElement as HTMLElement).dataset.mode).toBe('full_tunnel');
    sim.control.setState({ tun_enabled: true });
    await pollStatus();
    flushSync();
    key('ArrowDown');
    expect((document.activeElement as HTMLElement).dataset.mode).toBe('exclude_local_china');
    key('ArrowUp');
    key('ArrowUp');
    expect((document.activeElement as HTMLElement).dataset.mode).toBe('rocket_config');
  });

  it('a mode change follows the daemon\'s answer, and AI routing shows or hides with it', async () => {
    aiRouting.set({ enabled: false });
    await open();
    card('ai_routing').click();
    await until(() => checked()[0] === 'ai_routing' && !card('full_tunnel').disabled, 'AI routing');
    expect(calls('POST', '/api/routing-mode').map((r) => r.body)).toEqual([{ mode: 'ai_routing' }]);
    expect(get(aiRouting)).toEqual({ enabled: true });
    await applyRoutingMode('exclude_local_china');
    expect(get(aiRouting)).toEqual({ enabled: false });
    aiRouting.set(null);
    await applyRoutingMode('full_tunnel');
    expect(get(aiRouting)).toBeNull();
  });

  it('a refused change shows why and the cards show what the daemon holds', async () => {
    await open();
    sim.control.fail({ path: '/api/routing-mode', status: 500, error: 'Routing <b>table</b> busy' });
    card('exclude_local_china').click();
    await until(() => $('.mode-message') !== null && !card('full_tunnel').disabled, 'the failure');
    expect($('.mode-message')!.textContent).toBe(en('mode.changeFailed', { msg: 'Routing <b>table</b> busy' }));
    expect($('.mode-message b')).toBeNull();
    expect(checked()).toEqual(['full_tunnel']);
  });

  it('choosing Rocket config with no config opens the empty list and sends no mode change', async () => {
    await open();
    card('rocket_config').click();
    await until(() => $('.rocket-none') !== null, 'the Rocket section');
    expect($('.rocket-none')!.textContent).toBe(en('rocket.none'));
    expect(checked()).toEqual(['rocket_config']);
    await until(() => calls('GET', '/api/rocket').length > 0, 'the configs');
    await new Promise((r) => setTimeout(r, 50));
    expect(calls('POST', '/api/routing-mode')).toEqual([]);
    expect(sim.daemon.s.routing_mode).toBe('full_tunnel');
  });
});

describe('Rocket configs', () => {
  it('adds from a URL, uses, stops and removes a config, showing its counts and what was skipped', async () => {
    sim.control.setState({ rocket: { failing_rule_sets: 2 } });
    await open();
    card('rocket_config').click();
    await until(() => $('.rocket-url') !== null, 'the URL field');
    const field = $<HTMLInputElement>('.rocket-url')!;
    expect($<HTMLButtonElement>('.rocket-add-btn')!.disabled).toBe(true);
    field.value = '  https://lists.example/gfw/rules.conf ';
    field.dispatchEvent(new Event('input'));
    flushSync();
    $<HTMLButtonElement>('.rocket-add-btn')!.click();
    flushSync();
    expect($('.mode-message')!.textContent).toBe(en('rocket.downloading'));
    // An action taken while only picking closes the configs, as the daemon's mode stays.
    await until(() => $('.rocket-pane') === null, 'the download to end');
    expect($('.mode-message')).toBeNull();
    expect(calls('POST', '/api/rocket').map((r) => r.body)).toEqual([{ url: 'https://lists.example/gfw/rules.conf' }]);
    card('rocket_config').click();
    await until(() => $$('.rocket-config').length === 1, 'the config');
    expect($<HTMLInputElement>('.rocket-url')!.value).toBe('');
    const c = sim.daemon.routing.rocket.configs[0];
    const total = c.tunnel_rules + c.direct_rules + c.reject_rules;
    expect($('.rocket-counts')!.textContent!.startsWith(`${total} rules (${c.tunnel_rules} via VPN`)).toBe(true);
    expect($('.rocket-incomplete')!.textContent).toBe(en('rocket.incomplete', { n: 2 }));
    expect(sim.daemon.s.routing_mode).toBe('full_tunnel');

    $<HTMLButtonElement>('.rocket-use')!.click();
    await until(() => $('.rocket-in-use') !== null && !card('full_tunnel').disabled, 'the config in use');
    expect($('.rocket-name')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(`rules.conf — ${en('rocket.inUse')}`);
    expect(sim.daemon.s.routing_mode).toBe('rocket_config');
    expect(checked()).toEqual(['rocket_config']);

    $<HTMLButtonElement>('.rocket-stop')!.click();
    await until(() => $('.rocket-pane') === null, 'the section to close');
    expect(calls('POST', '/api/rocket/select').map((r) => r.body)).toEqual([{ id: c.id }, { id: null }]);
    expect(checked()).toEqual(['full_tunnel']);

    card('rocket_config').click();
    await until(() => $('.rocket-remove') !== null, 'the config again');
    $<HTMLButtonElement>('.rocket-remove')!.click();
    await until(() => $('.rocket-pane') === null, 'the section to close after removing');
    expect(sim.daemon.routing.rocket.configs).toEqual([]);
  });

  it('a config without a name shows only the in-use mark; the daemon in Rocket mode shows the configs at once', async () => {
    // (A name of undefined leaves the member out of the answer.)
    sim.control.setState({ rocket: { configs: [{ id: 'x', name: undefined }, { id: 'y', name: 'Second' }], active_id: 'x' }, routing_mode: 'rocket_config' });
    await open();
    await until(() => $$('.rocket-config').length === 2, 'the configs');
    expect($$('.rocket-name').map((h) => h.textContent!.replace(/\s+/g, ' ').trim())).toEqual([`— ${en('rocket.inUse')}`, 'Second']);
    expect($$('.rocket-config')[0]!.querySelector('.rocket-stop')).not.toBeNull();
    expect($$('.rocket-config')[1]!.querySelector('.rocket-use')).not.toBeNull();
  });

  it('shows a failed download on the message line and names from the daemon as text', async () => {
    sim.control.setState({
      rocket: { configs: [{ name: '<img src=x onerror=alert(1)>', ignored: { '<i>PROCESS</i>': 2 } }], fail_download: 'Download failed: <b>503</b>' },
    });
    await open();
    card('rocket_config').click();
    await until(() => $('.rocket-config') !== null, 'the seeded config');
    expect($('.rocket-name')!.textContent!.trim()).toBe('<img src=x onerror=alert(1)>');
    expect($('.rocket-notApplied')!.textContent).toBe('Not applied here: <i>PROCESS</i> ×2');
    expect($('.rocket-config img, .rocket-config i')).toBeNull();
    $<HTMLButtonElement>('.rocket-refresh')!.click();
    // The action ended while only picking: the section closes, the failure stays.
    await until(() => $('.rocket-pane') === null, 'the section to close');
    expect($('.mode-message')!.textContent).toBe('Download failed: <b>503</b>');
  });
});
