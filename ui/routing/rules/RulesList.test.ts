// @vitest-environment happy-dom
// The manual rules section against the daemon simulator.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLocale } from '../../i18n';
import { connectionState } from '../../core/daemon/connection';
import { initialStatus, status } from '../../core/daemon/polling';
import { manualRoutingRules, manualRoutingRulesPending } from '../../core/daemon/stores';
import { startSimulator, type Simulator } from '../../../sim/qeld-sim.mjs';
import { manualRulesPage, manualRulesQuery, manualRulesScope, manualRulesTotal } from './page';
import RulesList from './RulesList.svelte';

setLocale('en');

let sim: Simulator;
let view: ReturnType<typeof mount> | null = null;

beforeEach(async () => {
  sim = await startSimulator({ timing: { changeMs: 5 } });
  sim.control.rules('clear');
  connectionState.set({ status: 'connected', host: `${sim.host}:${sim.port}`, username: null, password: null, isRemote: false });
  status.set({ ...initialStatus });
  manualRoutingRules.set([]);
  manualRoutingRulesPending.set(false);
  manualRulesScope.set('general');
  manualRulesQuery.set('');
  manualRulesPage.set(0);
  manualRulesTotal.set(0);
});

afterEach(async () => {
  vi.useRealTimers();
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  await sim.close();
});

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const $$ = <T extends Element = HTMLElement>(sel: string) => [...document.querySelectorAll<T>(sel)];
const text = (sel: string) => $(sel)?.textContent?.trim() ?? null;
const values = () => $$('.rule-line .rule-value').map((e) => e.textContent);
const gets = () => sim.control.requests().filter((r) => r.method === 'GET' && r.path.startsWith('/api/routing/rules'));
const button = (sel: string) => $<HTMLButtonElement>(sel)!;

async function until(check: () => boolean, what: string, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function pressEnter(el: HTMLElement) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
}

/** Picks `label` in the custom select of the field captioned `caption` (within `root`). */
function choose(root: ParentNode, caption: string, label: string) {
  const field = [...root.querySelectorAll('.rule-field')].find((f) => f.querySelector('.field-caption')?.textContent === caption)!;
  field.querySelector<HTMLButtonElement>('.sel-toggle')!.click();
  flushSync();
  const item = [...field.querySelectorAll<HTMLButtonElement>('.sel-item')].find((b) => b.textContent!.trim() === label);
  if (!item) throw new Error(`no option ${label} in ${caption}`);
  item.click();
  flushSync();
}

const dialogText = () => $('.app-dialog-text')?.textContent ?? null;

/** Mounts the section and waits for the daemon's first page to be drawn (not only asked for). */
async function open() {
  let answered = false;
  const stop = manualRoutingRules.subscribe(() => (answered = gets().length > 0));
  try {
    view = mount(RulesList, { target: document.body });
    await until(() => answered && $('.rules-list, .rules-empty') !== null, 'the first page');
  } finally {
    stop();
  }
}

function seed(count: number, extra: Record<string, unknown> = {}) {
  sim.control.rules('seed', { count, ...extra });
}

describe('rules view', () => {
  it('adds a rule and lands on the last page, asking for a page past every page first', async () => {
    seed(120);
    await open();
    await until(() => text('.pager-range') === '1–50 of 120', 'the pager');
    expect(button('.pager-prev').disabled).toBe(true);
    sim.control.clearRequests();
    const input = $<HTMLInputElement>('.rules-add-value')!;
    type(input, '  added.example  ');
    choose($('.rules-add')!, 'Route', 'Via VPN');
    pressEnter(input);
    await until(() => text('.pager-range') === '101–121 of 121' && values().length === 21, 'the last page');
    const [post, ...loads] = sim.control.requests();
    expect(post!.body).toEqual({ scope: 'general', route: 'tunnel', pattern: { kind: 'domain_suffix', value: 'added.example' } });
    expect(loads.map((r) => r.path)).toEqual([
      `/api/routing/rules?scope=general&offset=${String(Number.MAX_SAFE_INTEGER * 50)}&limit=50`,
      '/api/routing/rules?scope=general&offset=100&limit=50',
    ]);
    expect(values().at(-1)).toBe('added.example');
    expect(input.value).toBe('');
    expect(get(manualRulesPage)).toBe(2);
    expect(button('.pager-next').disabled).toBe(true);
    // Route and kind stay as chosen.
    expect($$('.rules-add .sel-toggle').map((b) => b.textContent!.trim())).toEqual(['Via VPN', 'Domain suffix']);
    button('.pager-prev').click();
    await until(() => values()[0] === sim.daemon.rules[50].pattern.value, 'the page before');
    expect(text('.pager-range')).toBe('51–100 of 121');
  });

  it('waits for 300 ms of quiet before searching, from the first page', async () => {
    seed(120);
    manualRulesPage.set(1);
    await open();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const search = $<HTMLInputElement>('.rules-search')!;
    for (const q of ['a', 'al', 'alp', 'ALPHA ']) {
      type(search, q);
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(99);
    expect(get(manualRulesQuery)).toBe('');
    expect(get(manualRulesPage)).toBe(1);
    vi.advanceTimersByTime(1);
    expect(get(manualRulesQuery)).toBe('ALPHA ');
    expect(get(manualRulesPage)).toBe(0);
    vi.useRealTimers();
    await until(() => values().length === 10, 'the matches');
    expect(gets().at(-1)!.path).toBe('/api/routing/rules?scope=general&q=ALPHA&offset=0&limit=50');
    expect(values().every((v) => v!.startsWith('alpha-'))).toBe(true);
    expect($('.rules-pager')).toBeNull();

    type(search, 'nothing-like-this');
    await until(() => text('.rules-empty') === 'No rules match the filter.', 'no matches');
    expect($('.rules-pager')).toBeNull();
  });

  it('shows the empty line of each scope and the pending notice while either side says so', async () => {
    sim.daemon.routingRules.pendingUntil = 0;
    await open();
    expect(text('.rules-empty')).toBe('No every-mode rules.');
    button('.scope-tabs:not(.view-tabs) [data-scope="ai_only"]').click();
    await until(() => gets().length === 2, 'the AI-only scope');
    expect(gets().at(-1)!.path).toBe('/api/routing/rules?scope=ai_only&offset=0&limit=50');
    expect(text('.rules-empty')).toBe('No AI-only rules.');
    expect($('.rules-pending')).toBeNull();
    status.set({ ...initialStatus, routing_rules_pending: true });
    flushSync();
    expect(text('.rules-pending')).toBe(
      'Saved routing changes are waiting for live verification. The rules shown are desired and may not be active yet.',
    );
    status.set({ ...initialStatus });
    flushSync();
    expect($('.rules-pending')).toBeNull();
  });
});

describe('rule rows', () => {
  it('keeps the rows drawn when the same page is read again, and grows a new page from its first rows', async () => {
    seed(40);
    await open();
    await until(() => values().length === 40, 'every row of the page');
    manualRoutingRules.set(get(manualRoutingRules).map((r) => ({ ...r })));
    flushSync();
    expect(values()).toHaveLength(40);
    manualRoutingRules.set(get(manualRoutingRules).slice(1));
    flushSync();
    expect(values().length).toBeLessThan(39);
    await until(() => values().length === 39, 'the new page grown');
  });

  it('edits a rule in place and removes it', async () => {
    seed(3);
    await open();
    const row = () => $$('.rule-row')[1]!;
    row().querySelector<HTMLButtonElement>('.rule-edit')!.click();
    flushSync();
    expect(button('.rule-save').disabled).toBe(true);
    const input = row().querySelector<HTMLInputElement>('.rule-value-input')!;
    type(input, '   ');
    pressEnter(input);
    choose(row(), 'Scope', 'AI only');
    expect(button('.rule-save').disabled).toBe(false);
    type(input, ' moved.example ');
    sim.control.clearRequests();
    button('.rule-save').click();
    await until(() => $('.rule-editor') === null && $$('.rule-row').length === 2, 'the saved edit');
    const [patch] = sim.control.requests();
    expect(patch!.method).toBe('PATCH');
    expect(patch!.body).toEqual({ scope: 'ai_only', route: 'direct', pattern: { kind: 'domain_suffix', value: 'moved.example' } });

    const first = $$('.rule-row')[0]!;
    first.querySelector<HTMLButtonElement>('.rule-remove')!.click();
    flushSync();
    expect(first.querySelector<HTMLButtonElement>('.rule-edit')!.disabled).toBe(true);
    await until(() => $$('.rule-row').length === 1, 'the removal');
    expect(sim.daemon.rules.filter((r: { scope: string }) => r.scope === 'general')).toHaveLength(1);
  });

  it('shows a blocked rule as blocked and keeps it blocked through an edit', async () => {
    sim.daemon.routingRules.add({ scope: 'ai_only', route: 'reject', pattern: { kind: 'exact_domain', value: 'ads.example' } });
    manualRulesScope.set('ai_only');
    await open();
    const badge = $('.rule-row .route-badge')!;
    expect(badge.textContent).toBe('BLOCK');
    expect([...badge.classList]).toContain('route-reject');
    button('.rule-edit').click();
    flushSync();
    const routes = $$('.rule-editor .rule-field')[1]!;
    expect(routes.querySelector('.sel-toggle')!.textContent!.trim()).toBe('BLOCK');
    type($<HTMLInputElement>('.rule-value-input')!, 'ads2.example');
    button('.rule-save').click();
    await until(() => values()[0] === 'ads2.example', 'the saved rule');
    expect(sim.daemon.rules.at(-1)).toMatchObject({ route: 'reject', pattern: { value: 'ads2.example' } });
    expect(text('.rule-row .route-badge')).toBe('BLOCK');
    // Other rules offer only the two routes.
    sim.daemon.routingRules.add({ scope: 'ai_only', route: 'tunnel', pattern: { kind: 'exact_domain', value: 'vpn.example' } });
    sim.control.bumpRevision();
    manualRulesPage.set(0);
    const { loadRulesPage } = await import('./page');
    await loadRulesPage();
    await until(() => $$('.rule-row').length === 2, 'two rules');
    $$('.rule-row')[1]!.querySelector<HTMLButtonElement>('.rule-edit')!.click();
    flushSync();
    $$('.rule-row')[1]!.querySelectorAll<HTMLButtonElement>('.sel-toggle')[1]!.click();
    flushSync();
    expect($$('.rule-row')[1]!.querySelectorAll('.sel-item').length).toBe(2);
  });

  it('puts odd ids into paths as one encoded segment each', async () => {
    sim.daemon.routingRules.add({
      id: 'a/b',
      scope: 'general',
      route: 'direct',
      pattern: { kind: 'domain_suffix', value: 'odd.example' },
      children: [{ id: '../x', pattern: { kind: 'exact_domain', value: 'www.odd.example' } }],
    });
    await open();
    expect(text('.rule-child .cert-label')).toBe('certificate');
    sim.control.clearRequests();
    button('.rule-child-remove').click();
    await until(() => $('.rule-child') === null, 'the child gone');
    button('.rule-remove').click();
    await until(() => $('.rule-row') === null, 'the rule gone');
    expect(sim.control.requests().filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([
      '/api/routing/rules/a%2Fb/children/..%2Fx',
      '/api/routing/rules/a%2Fb',
    ]);
  });

  it('shows the daemon texts as text', async () => {
    const html = '<img src="x" onerror="window.__owned = 1">';
    sim.daemon.routingRules.add({
      id: html,
      scope: 'general',
      route: '<b>tunnel</b>',
      pattern: { kind: '<i>kind</i>', value: html },
      children: [{ id: 'c', pattern: { kind: 'exact_domain', value: `<b>${html}</b>` } }],
    });
    await open();
    await until(() => values().length === 1, 'the row');
    expect(values()).toEqual([html]);
    expect(text('.rule-child .rule-value')).toBe(`<b>${html}</b>`);
    expect(text('.rule-line .rule-kind')).toBe('<i>kind</i>');
    expect(text('.rule-line .route-badge')).toBe('Via VPN');
    expect($$('.manual-rules img, .manual-rules b, .manual-rules i')).toEqual([]);

    sim.control.fail({ path: '/api/routing/rules/', status: 409, error: `${html} refused` });
    button('.rule-remove').click();
    await until(() => dialogText() !== null, 'the alert');
    expect(dialogText()).toBe(`Could not remove rule: ${html} refused`);
    expect($$('.app-dialog img')).toEqual([]);
    button('.app-dialog-ok').click();
  });
});

describe('text editor', () => {
  const area = () => $<HTMLTextAreaElement>('.rules-text')!;
  const idle = () => !area().disabled;

  async function openEditor() {
    await open();
    button('[data-view="text"]').click();
    await until(idle, 'the list');
  }

  it('reads a list longer than one answer whole and saves the typed text exactly', async () => {
    sim.control.rules('options', { max_answer: 400 });
    seed(1000);
    seed(5, { route: 'tunnel' });
    await openEditor();
    expect(area().value.split('\n')).toHaveLength(1000);
    expect(area().value.split('\n')).toEqual([...area().value.split('\n')].sort());
    expect(text('.text-count')).toBe('1000 rules');

    const typed = 'zeta.example\r\n\n   # mine\n  alpha.example  \n';
    type(area(), typed);
    expect(text('.text-count')).toBe('2 rules');
    expect(text('.text-status')).toBe('Unsaved changes. Save or discard before switching lists.');
    button('.text-save').click();
    await until(() => text('.text-status') === 'Saved 2 rules.', 'the save');
    expect(sim.control.rules().last_bulk).toEqual({ scope: 'general', route: 'direct', kind: 'domain_suffix', text: typed });
    expect(area().value).toBe('alpha.example\nzeta.example');
    expect(button('.text-save').disabled).toBe(true);
  });

  it('edits a list too long for one text area a window at a time, and saves it whole and exact', async () => {
    seed(5000);
    await openEditor();
    const loaded = sim.daemon.rules.map((r: { pattern: { value: string } }) => r.pattern.value).sort();
    expect(area().value.split('\n')).toEqual(loaded.slice(0, 600));
    expect(text('.text-count')).toBe('5000 rules');

    type(area(), area().value.replace(`${loaded[0]}\n`, `${loaded[0]}\r\n  extra.example \n`));
    expect(text('.text-count')).toBe('5001 rules');
    expect(button('.text-save').disabled).toBe(false);
    // The caret near the window's end moves the window on.
    area().focus();
    area().setSelectionRange(area().value.length, area().value.length);
    area().dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowDown', bubbles: true }));
    flushSync();
    expect(area().value.split('\n')[0]).not.toBe(loaded[0]);
    expect(text('.text-count')).toBe('5001 rules');
    expect(area().selectionEnd).toBeGreaterThan(0);
    // The edit outside the window now, and one inside it.
    expect(area().value).toContain(loaded[700]);
    type(area(), area().value.replace(loaded[700], 'changed.example'));
    const expected = loaded
      .join('\n')
      .replace(`${loaded[0]}\n`, `${loaded[0]}\r\n  extra.example \n`)
      .replace(loaded[700], 'changed.example');
    button('.text-save').click();
    await until(() => text('.text-status')?.startsWith('Saved') === true, 'the save');
    expect(sim.control.rules().last_bulk.text).toBe(expected);
    expect(text('.text-status')).toBe('Saved 5001 rules.');

    // Select all takes the whole list; typing over it replaces it.
    area().focus();
    area().dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true }));
    const over = new InputEvent('beforeinput', { inputType: 'insertText', data: 'only.example', bubbles: true, cancelable: true });
    area().dispatchEvent(over);
    flushSync();
    expect(over.defaultPrevented).toBe(true);
    expect(area().value).toBe('only.example');
    expect(text('.text-count')).toBe('1 rules');
    button('.text-save').click();
    await until(() => text('.text-status') === 'Saved 1 rules.', 'the list replaced');
    expect(sim.control.rules().last_bulk.text).toBe('only.example');
  });

  it('keeps Save off when a page of the list fails, and reads it again when the list is chosen again', async () => {
    sim.control.rules('options', { max_answer: 400 });
    seed(1000);
    sim.control.rules('fail-page', { offset: 800, error: 'rules store <b>busy</b>' });
    await open();
    button('[data-view="text"]').click();
    await until(() => text('.text-error') !== null, 'the error');
    expect(text('.text-error')).toBe('rules store <b>busy</b>');
    expect($('.text-error')!.getAttribute('role')).toBe('alert');
    expect(area().disabled).toBe(true);
    expect(area().value).toBe('');
    expect(button('.text-save').disabled).toBe(true);
    expect(button('[data-route="direct"]').disabled).toBe(false);
    button('[data-route="direct"]').click();
    await until(() => idle() && area().value !== '', 'the list read again');
    expect(area().value.split('\n')).toHaveLength(1000);
    expect($('.text-error')).toBeNull();
  });

  it('locks the tabs and its own selectors while the text is unsaved, until Discard', async () => {
    seed(3);
    await openEditor();
    const locked = () =>
      ['[data-scope="general"]', '[data-scope="ai_only"]', '[data-view="rules"]', '[data-view="text"]', '[data-route="tunnel"]', '[data-kind="cidr"]'].map(
        (s) => button(s).disabled,
      );
    expect(locked()).toEqual([false, false, false, false, false, false]);
    const loaded = area().value;
    type(area(), `${loaded}\nnew.example`);
    expect(locked()).toEqual([true, true, true, true, true, true]);
    expect(button('.text-save').disabled).toBe(false);
    button('[data-scope="ai_only"]').click();
    button('[data-view="rules"]').click();
    flushSync();
    expect(get(manualRulesScope)).toBe('general');
    expect($('.rules-text')).not.toBeNull();
    button('.text-discard').click();
    flushSync();
    expect(area().value).toBe(loaded);
    expect(locked()).toEqual([false, false, false, false, false, false]);
    sim.control.clearRequests();
    button('[data-kind="cidr"]').click();
    await until(idle, 'the IP list');
    expect(gets().map((r) => r.path)).toEqual(['/api/routing/rules?scope=general&route=direct&kind=cidr']);
    expect(text('.rules-text-editor .hint')).toBe('One IP address or CIDR per line. Plain IP addresses are accepted.');
  });

  it('drops the answer of a list no longer chosen', async () => {
    seed(3, { route: 'tunnel' });
    seed(2, { scope: 'ai_only', route: 'tunnel' });
    await openEditor();
    sim.control.delay({ ms: 300, count: 1 });
    button('[data-route="tunnel"]').click();
    flushSync();
    expect(button('[data-route="direct"]').disabled).toBe(true);
    button('[data-scope="ai_only"]').click();
    await until(() => idle() && area().value.split('\n').length === 2, 'the AI-only list');
    await new Promise((r) => setTimeout(r, 400));
    flushSync();
    expect(area().value.split('\n')).toHaveLength(2);
  });
});
