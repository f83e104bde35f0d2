// Small helpers shared by the simulator's request handlers.

/** A refusal that goes out as {error, code} with the given status. */
export class ApiError extends Error {
  constructor(status, message, code = null) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

/** A handler result with a status other than 200 (null body: no content). */
export class Reply {
  constructor(status, body, headers = {}) {
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

export const badRequest = (message, code = 'bad_request') => new ApiError(400, message, code);
export const notFound = (message, code = 'not_found') => new ApiError(404, message, code);
export const conflict = (message, code = 'conflict') => new ApiError(409, message, code);

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** The JSON body as an object; anything else is refused. */
export function objectBody(body) {
  if (!isObject(body)) throw badRequest('Expected a JSON object body');
  return body;
}

export function requireBool(body, key) {
  if (typeof body[key] !== 'boolean') throw badRequest(`"${key}" must be true or false`);
  return body[key];
}

export function requireString(body, key, { allowEmpty = false } = {}) {
  const v = body[key];
  if (typeof v !== 'string' || (!allowEmpty && v.trim() === '')) {
    throw badRequest(`"${key}" must be a non-empty string`);
  }
  return v;
}

export function requireOneOf(body, key, allowed) {
  const v = body[key];
  if (typeof v !== 'string' || !allowed.includes(v)) {
    throw badRequest(`"${key}" must be one of ${allowed.join(', ')}`);
  }
  return v;
}

export function isHttpUrl(text) {
  try {
    const u = new URL(text);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

const DOMAIN = /^(?=.{1,253}$)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)*[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;

export function isDomain(text) {
  return DOMAIN.test(text) && text.includes('.');
}

function isIpv4(text) {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
}

function isIpv6(text) {
  if (!/^[0-9a-f:.]+$/i.test(text) || !text.includes(':')) return false;
  const double = text.split('::').length - 1;
  if (double > 1) return false;
  const groups = text.split(':').filter((g) => g !== '');
  if (groups.some((g) => !/^[0-9a-f]{1,4}$/i.test(g) && !isIpv4(g))) return false;
  return double === 1 ? groups.length < 8 : groups.length === 8;
}

/** An IP address or a CIDR block of either family. */
export function isCidr(text) {
  const [addr, bits, extra] = text.split('/');
  if (extra !== undefined) return false;
  const v4 = isIpv4(addr);
  if (!v4 && !isIpv6(addr)) return false;
  if (bits === undefined) return true;
  if (!/^\d{1,3}$/.test(bits)) return false;
  return Number(bits) <= (v4 ? 32 : 128);
}

export function sleepFor(ms, timers) {
  return new Promise((resolve) => {
    const t = setTimeout(() => {
      timers.delete(t);
      resolve();
    }, ms);
    timers.add(t);
  });
}
