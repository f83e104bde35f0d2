// The daemon stand-in's manual routing rules: one list in the daemon's order
// (the order of adding), queried by scope, route, kind and a search text,
// paged by offset and limit, changed one rule at a time or replaced list by
// list from a text. Every change leaves the rules "pending" for a moment,
// as the daemon does while it verifies them live.
//
// One answer holds at most `maxAnswer` rules, also when the query names no
// limit or a bigger one; `total` always counts every match, so a client that
// wants a whole list pages on. An offset past the end answers no rules and
// the full `total`.
//
// Test controls (POST /__sim/rules/<op>, or control.rules(op, body)):
//   seed       {count, scope="general", route="direct", kind="domain_suffix"|"cidr"}
//              add `count` generated rules (up to 200,000) at the end of the list
//   clear      {scope}  remove every rule (of one scope when given)
//   fail-page  {offset, count=1, status=500, error, code}  fail the next `count`
//              queries asking for that offset (offset null: any offset above 0)
//   options    {max_answer}  the most rules one answer holds (default 1000)
// GET /__sim/rules: {count, general, ai_only, max_answer, last_bulk}, where
// last_bulk is the last bulk body received ({scope, route, kind, text}), whole.

import { ApiError, Reply, badRequest, conflict, isCidr, isDomain, isObject, notFound, objectBody, requireOneOf } from './http_util.mjs';

export const RULE_KINDS = ['domain_suffix', 'exact_domain', 'domain_keyword', 'cidr', 'geo_ip'];
export const RULE_SCOPES = ['general', 'ai_only'];
export const RULE_ROUTES = ['direct', 'tunnel', 'reject'];
const PENDING_MS = 2000;
const DEFAULT_MAX_ANSWER = 1000;
const SEED_WORDS = ['alpha', 'bravo', 'cedar', 'delta', 'ember', 'fjord', 'gamma', 'harbor', 'indigo', 'juniper', 'kelp', 'lumen'];
const SEED_TLDS = ['com', 'net', 'org', 'io', 'cn', 'de', 'jp'];

export class RulesBook {
  constructor(daemon) {
    this.d = daemon;
    this.list = [];
    this.seq = 0;
    this.seedSeq = 0;
    this.pendingUntil = 0;
    this.maxAnswer = DEFAULT_MAX_ANSWER;
    this.failPages = [];
    this.lastBulk = null;
    this.seedDefaults();
  }

  seedDefaults() {
    const tlds = ['com', 'net', 'org', 'io', 'cn', 'de'];
    for (let i = 0; i < 57; i++) {
      const kind = i % 11 === 0 ? 'cidr' : 'domain_suffix';
      const value = kind === 'cidr' ? `10.${i}.0.0/16` : `site${String(i).padStart(2, '0')}.example.${tlds[i % tlds.length]}`;
      this.add({ scope: 'general', route: i % 3 === 0 ? 'tunnel' : 'direct', pattern: { kind, value } });
    }
    this.add({ scope: 'general', route: 'direct', pattern: { kind: 'geo_ip', value: 'CN' } });
    const r = this.add({ scope: 'ai_only', route: 'tunnel', pattern: { kind: 'domain_suffix', value: 'chatgpt.com' } });
    r.children.push({ id: 'c1', pattern: { kind: 'exact_domain', value: 'cdn.oaistatic.com' } });
    r.children.push({ id: 'c2', pattern: { kind: 'exact_domain', value: 'ab.chatgpt.com' } });
    this.add({ scope: 'ai_only', route: 'direct', pattern: { kind: 'domain_keyword', value: 'steamcontent' } });
  }

  get pending() {
    return this.pendingUntil > this.d.now();
  }

  tick(now) {
    if (this.pendingUntil && now >= this.pendingUntil) {
      this.pendingUntil = 0;
      this.d.bump();
    }
  }

  /** Adds a rule at the end, unchecked; `id` may be given (tests use odd ones). */
  add({ id, scope, route, pattern, children = [] }) {
    if (id === undefined) {
      this.seq += 1;
      id = `r${this.seq}`;
    }
    const rule = { id, scope, route, pattern: { kind: pattern.kind, value: pattern.value }, children: structuredClone(children) };
    this.list.push(rule);
    return rule;
  }

  changed() {
    this.pendingUntil = this.d.now() + PENDING_MS;
    this.d.bump();
  }

  byId(rawId) {
    const id = decodeURIComponent(rawId);
    const rule = this.list.find((r) => r.id === id);
    if (!rule) throw notFound(`Unknown rule: ${id}`, 'unknown_rule');
    return rule;
  }

  check(body) {
    const scope = requireOneOf(body, 'scope', RULE_SCOPES);
    const route = requireOneOf(body, 'route', RULE_ROUTES);
    if (!isObject(body.pattern)) throw badRequest('"pattern" must be an object with kind and value');
    const kind = requireOneOf(body.pattern, 'kind', RULE_KINDS);
    const value = checkPatternValue(kind, body.pattern.value);
    return { scope, route, pattern: { kind, value } };
  }

  checkDuplicate(rule, self) {
    const dup = this.list.find((r) => r !== self && r.scope === rule.scope && r.pattern.kind === rule.pattern.kind
      && r.pattern.value === rule.pattern.value);
    if (dup) throw conflict(`A rule for ${rule.pattern.value} exists already`, 'duplicate_rule');
  }

  query(query) {
    const scope = query.get('scope');
    const route = query.get('route');
    const kind = query.get('kind');
    // The search ignores case on both sides.
    const q = (query.get('q') ?? '').trim().toLowerCase();
    const num = (name) => {
      const v = query.get(name);
      if (v === null) return null;
      if (!/^\d+$/.test(v)) throw badRequest(`"${name}" must be a whole number`);
      return Number(v);
    };
    const offset = num('offset') ?? 0;
    const limit = num('limit');
    if (scope !== null && !RULE_SCOPES.includes(scope)) throw badRequest(`Unknown scope: ${scope}`);
    const failure = this.takeFailure(offset);
    if (failure) throw new ApiError(failure.status, failure.error, failure.code);
    const match = this.list.filter((r) => (scope === null || r.scope === scope) && (route === null || r.route === route)
      && (kind === null || r.pattern.kind === kind) && (q === '' || r.pattern.value.toLowerCase().includes(q)));
    const size = Math.min(limit ?? Infinity, this.maxAnswer);
    const page = offset >= match.length ? [] : match.slice(offset, offset + size);
    return { rules: structuredClone(page), total: match.length, pending: this.pending };
  }

  takeFailure(offset) {
    const i = this.failPages.findIndex((f) => (f.offset === null ? offset > 0 : f.offset === offset));
    if (i < 0) return null;
    const f = this.failPages[i];
    if (--f.count <= 0) this.failPages.splice(i, 1);
    return f;
  }

  bulk(body) {
    if (typeof body.text === 'string') {
      this.lastBulk = { scope: body.scope, route: body.route, kind: body.kind, text: body.text };
    }
    const scope = requireOneOf(body, 'scope', RULE_SCOPES);
    const route = requireOneOf(body, 'route', RULE_ROUTES);
    const kind = requireOneOf(body, 'kind', RULE_KINDS);
    if (typeof body.text !== 'string') throw badRequest('"text" must be text');
    const values = [];
    body.text.split(/\r?\n/).forEach((line, i) => {
      const entry = line.trim();
      if (entry === '' || entry.startsWith('#')) return;
      try {
        values.push(checkPatternValue(kind, entry));
      } catch {
        throw badRequest(`Line ${i + 1}: "${entry}" is not a valid ${kind === 'cidr' ? 'IP address or CIDR block' : 'entry'}`, 'invalid_rule');
      }
    });
    const wanted = new Set(values);
    const others = this.list.filter((r) => r.scope === scope && r.pattern.kind === kind && r.route !== route && wanted.has(r.pattern.value));
    if (others.length) {
      throw conflict(`${others[0].pattern.value} already has a ${others[0].route} rule`, 'duplicate_rule');
    }
    const kept = new Set();
    this.list = this.list.filter((r) => {
      if (r.scope !== scope || r.route !== route || r.pattern.kind !== kind) return true;
      if (!wanted.has(r.pattern.value)) return false;
      kept.add(r.pattern.value);
      return true;
    });
    let added = 0;
    for (const value of wanted) {
      if (!kept.has(value)) {
        this.add({ scope, route, pattern: { kind, value } });
        added++;
      }
    }
    this.changed();
    return { total: wanted.size, added };
  }

  routes() {
    return [
      ['GET', '/api/routing/rules', ({ query }) => this.query(query)],
      ['POST', '/api/routing/rules', ({ body }) => {
        const rule = this.check(objectBody(body));
        this.checkDuplicate(rule, null);
        const added = this.add(rule);
        this.changed();
        return structuredClone(added);
      }],
      ['POST', '/api/routing/rules/bulk', ({ body }) => this.bulk(objectBody(body))],
      ['PATCH', /^\/api\/routing\/rules\/([^/]+)$/, ({ params, body }) => {
        const rule = this.byId(params[0]);
        objectBody(body);
        const merged = this.check({
          scope: body.scope ?? rule.scope,
          route: body.route ?? rule.route,
          pattern: body.pattern ?? rule.pattern,
        });
        this.checkDuplicate(merged, rule);
        Object.assign(rule, { scope: merged.scope, route: merged.route, pattern: merged.pattern });
        this.changed();
        return structuredClone(rule);
      }],
      ['DELETE', /^\/api\/routing\/rules\/([^/]+)$/, ({ params }) => {
        const rule = this.byId(params[0]);
        this.list = this.list.filter((r) => r !== rule);
        this.changed();
        return new Reply(204, null);
      }],
      ['DELETE', /^\/api\/routing\/rules\/([^/]+)\/children\/([^/]+)$/, ({ params }) => {
        const rule = this.byId(params[0]);
        const child = rule.children.find((c) => c.id === decodeURIComponent(params[1]));
        if (!child) throw notFound('Unknown rule child');
        rule.children = rule.children.filter((c) => c !== child);
        this.changed();
        return new Reply(204, null);
      }],
    ];
  }

  summary() {
    const count = (scope) => this.list.filter((r) => r.scope === scope).length;
    return {
      count: this.list.length,
      general: count('general'),
      ai_only: count('ai_only'),
      max_answer: this.maxAnswer,
      last_bulk: this.lastBulk,
    };
  }

  control(op, body = {}) {
    if (!isObject(body)) throw new ApiError(400, 'Expected an object');
    const whole = (key, min, max, fallback) => {
      const v = body[key] ?? fallback;
      if (!Number.isInteger(v) || v < min || v > max) throw new ApiError(400, `"${key}" must be a whole number from ${min} to ${max}`);
      return v;
    };
    const oneOf = (key, allowed, fallback) => {
      const v = body[key] ?? fallback;
      if (!allowed.includes(v)) throw new ApiError(400, `"${key}" must be one of ${allowed.join(', ')}`);
      return v;
    };
    switch (op) {
      case '':
      case 'summary':
        return this.summary();
      case 'seed': {
        const count = whole('count', 0, 200_000);
        const scope = oneOf('scope', RULE_SCOPES, 'general');
        const route = oneOf('route', RULE_ROUTES, 'direct');
        const kind = oneOf('kind', ['domain_suffix', 'cidr'], 'domain_suffix');
        for (let i = 0; i < count; i++) {
          const n = this.seedSeq++;
          const value = kind === 'cidr'
            ? `100.${64 + ((n >> 16) & 63)}.${(n >> 8) & 255}.${n & 255}/32`
            : `${SEED_WORDS[n % SEED_WORDS.length]}-${n}.seeded.example.${SEED_TLDS[n % SEED_TLDS.length]}`;
          this.add({ scope, route, pattern: { kind, value } });
        }
        this.changed();
        return this.summary();
      }
      case 'clear': {
        const scope = body.scope === undefined ? null : oneOf('scope', RULE_SCOPES);
        this.list = scope === null ? [] : this.list.filter((r) => r.scope !== scope);
        this.changed();
        return this.summary();
      }
      case 'fail-page': {
        const offset = body.offset === undefined || body.offset === null ? null : whole('offset', 0, Number.MAX_SAFE_INTEGER);
        this.failPages.push({
          offset,
          count: whole('count', 1, 1000, 1),
          status: whole('status', 400, 599, 500),
          error: typeof body.error === 'string' ? body.error : 'Simulated failure',
          code: typeof body.code === 'string' ? body.code : 'simulated',
        });
        return { queued: this.failPages.length };
      }
      case 'options':
        if (body.max_answer !== undefined) this.maxAnswer = whole('max_answer', 1, 1_000_000);
        return this.summary();
      default:
        throw new ApiError(404, `Unknown rules control: ${op}`);
    }
  }
}

export function checkPatternValue(kind, raw) {
  if (typeof raw !== 'string' || raw.trim() === '') throw badRequest('The rule value is empty', 'invalid_rule');
  const value = raw.trim();
  const ok = {
    domain_suffix: () => isDomain(value.replace(/^\./, '')),
    exact_domain: () => isDomain(value),
    domain_keyword: () => /^[a-z0-9.-]+$/i.test(value),
    cidr: () => isCidr(value),
    geo_ip: () => /^[A-Za-z]{2}$/.test(value),
  }[kind]();
  if (!ok) throw badRequest(`"${value}" is not a valid ${kind} value`, 'invalid_rule');
  return kind === 'geo_ip' ? value.toUpperCase() : kind === 'domain_suffix' ? value.replace(/^\./, '').toLowerCase() : value;
}
