// One page of the manual routing rules, as the rules list shows it. The
// rules live in the daemon; the page holds the current page only. The paging
// stores live as long as the page, so the list comes back where it was.

import { get, writable } from 'svelte/store';
import { lateAnswerGuard } from '../../lib/latest';
import { getRoutingRules } from '../../core/daemon/api';
import { daemonBaseUrl } from '../../core/daemon/connection';
import { manualRoutingRules, manualRoutingRulesPending } from '../../core/daemon/stores';
import type { RuleScope, RulesPage } from '../../core/daemon/types';

export type { RoutingRule, RuleChild, RulePattern, RulePatternKind, RuleScope, RulesPage } from '../../core/daemon/types';

export const RULES_PAGE_SIZE = 50;
/** A page index past every page: the next load lands on the last one. */
export const LAST_PAGE = Number.MAX_SAFE_INTEGER;

export const manualRulesScope = writable<RuleScope>('general');
export const manualRulesQuery = writable('');
export const manualRulesPage = writable(0);
export const manualRulesTotal = writable(0);

// An answer from a host other than the one now in use never lands.
const answers = lateAnswerGuard(daemonBaseUrl);

/** Loads the page the paging stores point at. Never fails; a failure keeps the stores. */
export async function loadRulesPage(): Promise<void> {
  const ticket = answers.begin();
  const page = get(manualRulesPage);
  const q = get(manualRulesQuery).trim();
  let answer: RulesPage;
  try {
    answer = await getRoutingRules({
      scope: get(manualRulesScope),
      q: q === '' ? null : q,
      offset: page * RULES_PAGE_SIZE,
      limit: RULES_PAGE_SIZE,
    });
  } catch {
    return;
  }
  // An answer older than one already applied would show a stale page.
  if (!ticket.fresh() || answer === null || typeof answer !== 'object') return;
  ticket.settle();
  const total = typeof answer.total === 'number' && answer.total > 0 ? Math.floor(answer.total) : 0;
  const last = Math.max(0, Math.ceil(total / RULES_PAGE_SIZE) - 1);
  if (page > last) {
    manualRulesPage.set(last);
    return loadRulesPage();
  }
  manualRoutingRules.set(Array.isArray(answer.rules) ? answer.rules : []);
  manualRulesTotal.set(total);
  manualRoutingRulesPending.set(answer.pending === true);
}
