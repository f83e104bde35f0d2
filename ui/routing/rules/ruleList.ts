// A whole rule list of one scope, route and kind, as the text editor shows
// it and saves it back: one value per line, sorted. Saving replaces the
// daemon's list with the text, so the editor must hold every rule of it
// first: when the daemon's answer holds fewer rules than its total, the rest
// is read page by page; a list that cannot be read whole is an error.

import { translate } from '../../i18n';
import { getRoutingRules } from '../../core/daemon/api';
import type { RoutingRule, RulePatternKind, RuleScope, RulesPage } from '../../core/daemon/types';

export interface ListChoice {
  scope: RuleScope;
  route: string;
  kind: RulePatternKind;
}

/** Pages asked for at once while a long list is read. */
const PAGES_IN_FLIGHT = 4;
/** Reads of a list that keeps changing before giving up. */
const ATTEMPTS = 3;

const isSpace = (code: number) =>
  code === 32 || (code >= 9 && code <= 13) || (code > 127 && /\s/.test(String.fromCharCode(code)));

/**
 * The entries of a rule list's text: lines (ending in LF or CR LF) that,
 * trimmed, are neither empty nor begin with "#".
 */
export function countEntries(text: string): number {
  let count = 0;
  let at = 0;
  const end = text.length;
  while (at < end) {
    let i = at;
    while (i < end && text.charCodeAt(i) !== 10 && isSpace(text.charCodeAt(i))) i++;
    if (i < end) {
      const c = text.charCodeAt(i);
      if (c !== 10 && c !== 35) count++;
    }
    const next = text.indexOf('\n', i);
    if (next < 0) break;
    at = next + 1;
  }
  return count;
}

/** The rules' values sorted by character codes, one per line. */
export function listText(rules: readonly RoutingRule[]): string {
  const values = rules.map((r) => String(r.pattern?.value ?? ''));
  values.sort();
  return values.join('\n');
}

/** The list could not be read whole: it changed between pages, or pages came back short. */
export class IncompleteListError extends Error {
  readonly read: number;
  readonly total: number;

  constructor(read: number, total: number) {
    super(translate('rules.textIncomplete', { n: read, total }));
    this.name = 'IncompleteListError';
    this.read = read;
    this.total = total;
  }
}

const totalOf = (page: RulesPage | null | undefined) =>
  page && typeof page.total === 'number' && page.total > 0 ? Math.floor(page.total) : 0;
const rulesOf = (page: RulesPage | null | undefined) => (page && Array.isArray(page.rules) ? page.rules : []);

/**
 * Every rule of one scope, route and kind. The first request names no offset
 * and no limit; when its answer holds fewer rules than its total, the rest is
 * asked for by offset in pages the size of that answer, a few at once. Any
 * failed request fails the whole read. A list that changed meanwhile (another
 * total, or rules missing) is read again, a few times at most.
 */
export async function loadWholeList(choice: ListChoice): Promise<RoutingRule[]> {
  let read = 0;
  let total = 0;
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    const first = await getRoutingRules({ scope: choice.scope, route: choice.route, kind: choice.kind });
    total = totalOf(first);
    const head = rulesOf(first);
    if (head.length >= total) return head;
    read = head.length;
    if (head.length === 0) continue;
    const size = head.length;
    const byId = new Map<string, RoutingRule>();
    for (const r of head) byId.set(String(r.id), r);
    const offsets: number[] = [];
    for (let offset = size; offset < total; offset += size) offsets.push(offset);
    let changed = false;
    let failed = false;
    let next = 0;
    const worker = async () => {
      while (next < offsets.length && !changed && !failed) {
        const offset = offsets[next++]!;
        let page: RulesPage;
        try {
          page = await getRoutingRules({ ...choice, offset, limit: size });
        } catch (e) {
          failed = true;
          throw e;
        }
        if (totalOf(page) !== total) changed = true;
        for (const r of rulesOf(page)) byId.set(String(r.id), r);
      }
    };
    await Promise.all(Array.from({ length: Math.min(PAGES_IN_FLIGHT, offsets.length) }, worker));
    read = byId.size;
    if (!changed && byId.size === total) return [...byId.values()];
  }
  throw new IncompleteListError(Math.min(read, total), total);
}
