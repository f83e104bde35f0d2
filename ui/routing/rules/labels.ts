// Labels of the routes and pattern kinds of manual rules.

import type { MessageKey } from '../../i18n';
import type { RulePatternKind } from '../../core/daemon/types';

export interface KindLabels {
  kind: RulePatternKind;
  /** Selects, and the tooltip of the short label. */
  long: MessageKey;
  /** The rule line. */
  short: MessageKey;
}

export const RULE_KINDS: readonly KindLabels[] = [
  { kind: 'domain_suffix', long: 'rules.kindSuffix', short: 'rules.kindSuffixShort' },
  { kind: 'exact_domain', long: 'rules.kindExact', short: 'rules.kindExactShort' },
  { kind: 'domain_keyword', long: 'rules.kindKeyword', short: 'rules.kindKeywordShort' },
  { kind: 'cidr', long: 'rules.kindCidr', short: 'rules.kindCidrShort' },
  { kind: 'geo_ip', long: 'rules.kindGeoIp', short: 'rules.kindGeoIpShort' },
];

export const kindLabels = (kind: unknown): KindLabels | null => RULE_KINDS.find((k) => k.kind === kind) ?? null;

/** The routes a rule takes: blocked ("reject") traffic goes nowhere. */
export type RouteName = 'direct' | 'tunnel' | 'reject';

/**
 * How a route shows: "direct" and "reject" as themselves, every other route
 * as through the VPN.
 */
export function routeShown(route: string): RouteName {
  return route === 'direct' || route === 'reject' ? route : 'tunnel';
}

export const ROUTE_LABELS: Record<RouteName, MessageKey> = {
  direct: 'rules.routeDirect',
  tunnel: 'rules.routeTunnel',
  reject: 'rules.routeReject',
};
