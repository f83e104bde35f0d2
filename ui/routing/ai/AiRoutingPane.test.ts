// @vitest-environment happy-dom
// The AI routing pane against the daemon simulator.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale, translateIn } from '../../i18n';
import { getRoutingRules } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';
import { registerLoader } from '../../core/daemon/loaders';
import { initialStatus, pollStatus, status } from '../../core/daemon/polling';
import { aiRouting } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import AiRoutingPane from './AiRoutingPane.svelte';

setLocale('en');
const en = (key: string, params?: Record<string, string | number>) => translateIn('en', key, params);

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;
let rulesLoads = 0;

beforeAll(async () => {
  sim = await startSimulator({ timing: { changeMs: 5, downloadMs: 5 } });
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
  // The manual rules' page, as the rules section registers it.
  registerLoader({
    name: 'loadRulesPage',
    on: ['connect', 'revision'],
    run: async () => {
      rulesLoads += 1;
      await getRoutingRules({ scope: 'general', offset: 0, limit: 50 });
    },
  });
});
afterAll(() => sim.close());

const learned = [
  { pattern: { kind: 'exact_domain', value: 'ads.example.net' }, decision: 'reject' },
  { pattern: { kind: 'domain_suffix', value: 'Example.COM' }, decision: 'tunnel' },
  { pattern: { kind: 'exact_domain', value: 'Example.COM' }, decision: 'direct' },
  { pattern: { kind: 'cidr', value: '203.0.113.0/24' }, decision: 'direct' },
];

beforeEach(() => {
  status.set({ ...initialStatus });
  aiRouting.set({ enabled: true });
  rulesLoads = 0;
  sim.control.setState({
    routing_mode: 'ai_routing',
    ai: {
      learned,
      activity: [
        { host: 'Video.Example.org', ip: '198.51.100.7', decision: 'direct', actual_path: 'direct', source: 'prober', matched: '', fixable: true },
        { host: 'Video.Example.org', ip: '198.51.100.8', decision: 'tunnel', actual_path: 'tunnel', source: '', fixable: false },
        { host: '<b>bold.example</b>', ip: '', decision: 'reject', actual_path: 'reject', source: 'ad_blocking', matched: '<b>bold.example</b>' },
      ],
      metrics: { direct_flows: 3, tunnel_flows: 1, direct_bytes: 1536, self_heals: 0, user_fixes: 0 },
    },
  });
  sim.daemon.routingRules.list = sim.daemon.rules.filter((r: { scope: string }) => r.scope !== 'ai_only');
  sim.control.clearRequests();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const $$ = <T extends Element = HTMLElement>(sel: string) => [...document.querySelectorAll<T>(sel)];
const aiCalls = () => sim.control.requests().filter((r) => r.path.startsWith('/api/ai-routing/'));
const learnedRow = (kind: string, value: string) =>
  $$('.learned-row').find((r) => r.dataset.kind === kind && r.dataset.value === value) ?? null;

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
  view = mount(AiRoutingPane, { target: document.body });
  await until(() => $$('.learned-row').length > 0 && $$('.activity-row').length > 0, 'the lists');
}

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input'));
  flushSync();
}

describe('AI routing pane', () => {
  it('shows the metrics, one row per site with its explanation, and daemon text as text', async () => {
    await open();
    await until(() => $('.ai-metrics') !== null, 'the metrics');
    expect($('.ai-metrics')!.textContent).toBe(en('ai.metricsDirect', { pct: 75, bytes: '1.5 KB' }));
    expect($$('.activity-row').map((r) => r.dataset.host)).toEqual(['Video.Example.org', '<b>bold.example</b>']);
    const blocked = $$('.activity-row')[1]!;
    expect(blocked.querySelector('.activity-host')!.textContent).toBe('<b>bold.example</b>');
    expect(blocked.querySelector('b')).toBeNull();
    expect(blocked.querySelector('.route-badge')!.className).toContain('route-reject');
    expect(blocked.querySelector('.activity-why')!.textContent).toBe(en('adBlocking.title'));
  });

  it('filters sites and learned routes lower-cased on both sides', async () => {
    await open();
    type($<HTMLInputElement>('.ai-activity-filter')!, 'VIDEO.example');
    expect($$('.activity-row').map((r) => r.dataset.host)).toEqual(['Video.Example.org']);
    type($<HTMLInputElement>('.ai-activity-filter')!, 'nothing');
    expect($('.ai-activity .ai-empty-line')!.textContent).toBe(en('ai.noMatches'));
    type($<HTMLInputElement>('.ai-learned-filter')!, ' example.com ');
    expect($$('.learned-row').map((r) => `${r.dataset.kind} ${r.dataset.value}`)).toEqual([
      'domain_suffix Example.COM',
      'exact_domain Example.COM',
    ]);
    type($<HTMLInputElement>('.ai-learned-filter')!, 'zzz');
    expect($('.ai-learned-empty')!.textContent).toBe(en('ai.learnedEmpty'));
  });

  it('shows the same value learned as two kinds twice, and a route the daemon repeats without breaking', async () => {
    sim.control.setState({ ai: { learned: [...learned, learned[1]] } });
    await open();
    expect($$('.learned-row').map((r) => `${r.dataset.kind} ${r.dataset.value}`)).toEqual([
      'exact_domain ads.example.net',
      'domain_suffix Example.COM',
      'exact_domain Example.COM',
      'cidr 203.0.113.0/24',
      'domain_suffix Example.COM',
    ]);
    expect(learnedRow('domain_suffix', 'Example.COM')!.querySelector('.learned-kind')!.textContent).toBe(en('rules.kindSuffixShort'));
  });

  it('pins a learned "reject" as a blocking AI-only rule, before forgetting it, then reloads both lists', async () => {
    await open();
    sim.control.clearRequests();
    learnedRow('exact_domain', 'ads.example.net')!.querySelector<HTMLButtonElement>('.learned-pin')!.click();
    await until(() => learnedRow('exact_domain', 'ads.example.net') === null && rulesLoads === 1, 'the pin');
    const order = sim.control
      .requests()
      .filter((r) => r.method !== 'OPTIONS')
      .map((r) => `${r.method} ${r.path.split('?')[0]}`);
    expect(order.slice(0, 2)).toEqual(['POST /api/routing/rules', 'DELETE /api/ai-routing/learned/one']);
    expect(order.slice(2).sort()).toEqual(['GET /api/ai-routing/learned', 'GET /api/routing/rules']);
    expect(sim.control.requests()[0]!.body).toEqual({
      scope: 'ai_only',
      route: 'reject',
      pattern: { kind: 'exact_domain', value: 'ads.example.net' },
    });
    const rule = sim.daemon.rules.find((r: { pattern: { value: string } }) => r.pattern.value === 'ads.example.net');
    expect(rule).toMatchObject({ scope: 'ai_only', route: 'reject' });
  });

  it('a pin whose rule is refused forgets nothing and says why', async () => {
    await open();
    sim.control.fail({ path: '/api/routing/rules', status: 409, error: 'A rule for <i>x</i> exists already' });
    learnedRow('cidr', '203.0.113.0/24')!.querySelector<HTMLButtonElement>('.learned-pin')!.click();
    await until(() => $('.app-dialog-text') !== null, 'the alert');
    expect($('.app-dialog-text')!.textContent).toBe(en('ai.pinFailed', { host: '203.0.113.0/24', msg: 'A rule for <i>x</i> exists already' }));
    $<HTMLButtonElement>('.app-dialog-ok')!.click();
    await until(() => !learnedRow('cidr', '203.0.113.0/24')!.querySelector<HTMLButtonElement>('.learned-pin')!.disabled, 'the row to settle');
    expect(aiCalls().filter((r) => r.method === 'DELETE')).toEqual([]);
  });

  it('fixes a broken site once and marks it routed for the pane\'s life', async () => {
    await open();
    const row = () => $$('.activity-row').find((r) => r.dataset.host === 'Video.Example.org')!;
    row().querySelector<HTMLButtonElement>('.activity-fix')!.click();
    flushSync();
    await until(() => row().querySelector('.activity-routed') !== null, 'the routed tag');
    expect(row().querySelector('.activity-routed')!.textContent).toBe(en('ai.routedTag'));
    expect(aiCalls().filter((r) => r.method === 'POST').map((r) => r.body)).toEqual([{ host: 'Video.Example.org', ip: '198.51.100.7' }]);
    expect(rulesLoads).toBe(1);
  });

  it('reloads on a new state revision while shown, hides without a request when AI routing goes off, and stops listening when unmounted', async () => {
    await open();
    await pollStatus();
    sim.control.bumpRevision();
    sim.control.clearRequests();
    await pollStatus();
    await until(() => aiCalls().some((r) => r.path === '/api/ai-routing/learned'), 'the reload');
    await new Promise((r) => setTimeout(r, 100)); // every reload of the first two revisions has ended

    aiRouting.set({ enabled: false });
    flushSync();
    expect($('.ai-routing-pane')).toBeNull();
    sim.control.clearRequests();
    sim.control.bumpRevision();
    await pollStatus();
    await new Promise((r) => setTimeout(r, 50));
    expect(aiCalls()).toEqual([]);

    unmount(view!);
    view = null;
    aiRouting.set({ enabled: true });
    sim.control.clearRequests();
    sim.control.bumpRevision();
    await pollStatus();
    await new Promise((r) => setTimeout(r, 50));
    expect(aiCalls()).toEqual([]);
  });

  it('resets after confirmation and notes how many routes were forgotten', async () => {
    await open();
    $<HTMLButtonElement>('.ai-reset')!.click();
    await until(() => $('.app-dialog-text') !== null, 'the confirmation');
    expect($('.app-dialog-text')!.textContent).toBe(en('ai.resetConfirm'));
    $<HTMLButtonElement>('.app-dialog-ok')!.click();
    await until(() => $('.ai-learned-empty') !== null, 'the empty list');
    expect($('.ai-reset-hint')!.textContent!.trim()).toBe(en('ai.resetDone', { n: 4 }));
  });
});
