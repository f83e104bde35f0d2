#!/usr/bin/env node
// qeld-sim: a stand-in for the VPN daemon `qeld`, for development and tests.
//
//   node sim/qeld-sim.mjs --listen 127.0.0.1:9847 [--user U --password P]
//        [--servers N] [--seed S] [--platform linux|openwrt|windows|macos]
//        [--no-account] [--connect-ms MS] [--lockout-ms MS] [--control HOST:PORT]
//
// It answers the daemon's HTTP/JSON API under /api/ with seeded, believable
// data: a few hundred servers in over fifty countries, a connect that takes a
// moment, traffic that moves while connected, a state revision that changes
// with every change of state, the /api/ping event stream, logs, a support chat
// with an agent who answers, and the local update endpoints.
//
// Cross-origin: every answer echoes the request's Origin (the app runs on
// qel://localhost); preflights allow Authorization, Content-Type and
// X-QEL-Support-Client.
//
// Credentials: with --user and --password every /api/ call but /api/identify
// (and /api/update... asked from the machine itself) needs HTTP Basic authentication, the /api/ping stream included (the app
// reads it through fetch with the same Authorization header). A wrong or missing login answers 401; five
// failures from one client within a minute lock that client out with 429 for
// --lockout-ms (60 s). No WWW-Authenticate header is sent, so that a web view
// never pops up its own login dialog.
//
// Test controls, plain JSON, never authenticated, under /__sim/ on the API
// port (and on --control HOST:PORT, which stays up while the API is away):
//   GET  /__sim/                  summary: revision, connection, away mode
//   POST /__sim/fail              {count=1, status=500, error, code, path}: fail the next calls
//   POST /__sim/delay             {ms, count}: hold the next calls (no count: until ms 0)
//   POST /__sim/hold              {count=1, path}: carry out the next calls but never answer them
//   POST /__sim/garble            {count=1, status=200, content_type, body, path}: answer non-JSON
//   POST /__sim/go-away           {mode="refuse"|"hang"|"reset", for_ms}: stop answering
//   POST /__sim/come-back         answer again
//   POST /__sim/state             {connected, server_id, recovering, kill_switch_blocking, clock, ...}:
//        session_lost: true        the VPN session fails (the kill switch, when on, starts blocking)
//        tproxy_works, capture_drops_session: how the next capture mode change goes
//        clock {offset_seconds, drift (s per s), fails, state} or null (no clock in the status)
//        dns {enabled, apply_fails, servers}; lan_proxy {enabled, http}
//        home {outcome: ok|ipv6_only|unreachable, fails, lan_subnets, enabled}
//        account {...} or null; devices [...]; device_limit; settings {...}
//        subscription_refusal: rate_limited|too_many_devices|null
//        ad_blocking {fail_prepare: light|normal|pro|null, times, fail_download, preset} (adblock.mjs)
//        ai {activity_hosts, activity, learned, learned_count, metrics, still}; rocket {configs,
//          active_id, fail_download, failing_rule_sets} (routing.mjs)
//        update {...}; timing {...}
//        interfaces "desktop"|"openwrt"|[{name, ip, addresses, available, wan}]: interfaces come and go
//        listen_restart "back"|"gone": a listen change restarts the API for restartMs, or for good
//        router {enabled, lan_interfaces, wan_interface}; router_dns {enabled, port, port53_available}
//        server {id, name, country, city, protocol}: rename a server (texts of any length, for hostile answers)
//   POST /__sim/bump-revision     {by=1}
//   POST /__sim/support/reply     {text, agent_name, attachments}: an incoming support message;
//                                 an attachment is {name, mime_type, data (Base64) | text | size}
//   POST /__sim/support/seed      {count, image_every}: older messages before the current ones
//   POST /__sim/support/announce  {title, summary, text}
//   POST /__sim/support/new-conversation
//   POST /__sim/reset-auth        forget failed logins and lock-outs
//   GET  /__sim/requests          the calls received (method, path, headers, body, raw); DELETE clears
//   POST /__sim/diagnostics/...   logs, outbounds and driver repair (see diagnostics.mjs)
//   GET  /__sim/rules, POST /__sim/rules/...  manual rules: seed, fail a page, answer size (see rules.mjs)
// `path` filters match when the request path starts with them. The same
// operations are methods of `control` from startSimulator() for in-process tests.

import http from 'node:http';
import { timingSafeEqual } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { DAEMON_VERSION, Daemon } from './daemon.mjs';
import { ApiError, Reply, isObject, sleepFor } from './http_util.mjs';

const BODY_LIMIT = 40 * 1024 * 1024;
const REQUEST_LOG_KEEP = 500;
const ALLOWED_HEADERS = 'Authorization, Content-Type, X-QEL-Support-Client';
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';

/**
 * Start a simulator. Options: host ("127.0.0.1"), port (0 picks a free one),
 * user, password, servers (300), seed (1), platform ("linux"), account
 * (false starts without a subscription), connectMs (1400), lockoutMs (60000),
 * pingBatchMs (100), timing ({connectMs, disconnectMs, changeMs, downloadMs,
 * restartMs, installMs, repairPhaseMs, reachabilityMs, captureMs, clockCheckMs}: how long things take), controlHost/controlPort (an extra
 * control listener).
 * Resolves to {url, host, port, controlUrl, control, daemon, close()}.
 */
export async function startSimulator(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const timers = new Set();
  const sleep = (ms) => sleepFor(ms, timers);
  const daemon = new Daemon({ ...options, sleep });
  const routes = compileRoutes(daemon.routes());
  const auth = { user: options.user ?? '', password: options.password ?? '' };
  const lockoutMs = options.lockoutMs ?? 60_000;
  const pingBatchMs = options.pingBatchMs ?? 100;
  const failures = new Map();
  const locks = new Map();
  const queues = { fail: [], garble: [], hold: [], delay: null };
  const heldAnswers = new Set();
  const away = { mode: null, held: new Set(), timer: null };
  const requests = [];
  const sockets = new Set();
  let closed = false;

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      if (!res.headersSent) sendJson(res, 500, { error: String(err?.message ?? err), code: 'internal' });
      else res.destroy();
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  await listen(server, options.port ?? 0, host);
  const port = server.address().port;
  const url = `http://${formatHost(host)}:${port}`;

  let controlServer = null;
  if (options.controlPort !== undefined) {
    controlServer = http.createServer((req, res) => {
      const path = new URL(req.url, 'http://sim').pathname;
      if (!path.startsWith('/__sim/') && path !== '/__sim') return sendJson(res, 404, { error: 'Not found', code: 'not_found' });
      handleControl(req, res, path).catch((err) => sendJson(res, 500, { error: String(err?.message ?? err) }));
    });
    await listen(controlServer, options.controlPort, options.controlHost ?? host);
  }

  // A change of the listen settings restarts the API: gone for a moment,
  // then back with the new credentials (only enforced when we play a remote
  // daemon, that is, when started with credentials). A restart of 0 ms is
  // one that never comes back (until a test's come-back).
  daemon.onRestart = (ms, listenSettings) => {
    setTimeout(() => {
      if ((auth.user || auth.password) && listenSettings.interface && listenSettings.username && listenSettings.password) {
        auth.user = listenSettings.username;
        auth.password = listenSettings.password;
      }
      control.goAway({ mode: 'refuse', for_ms: ms });
    }, 100);
  };

  async function handle(req, res) {
    const parsed = new URL(req.url, 'http://sim');
    const path = parsed.pathname;
    corsHeaders(req, res);
    if (path === '/__sim' || path.startsWith('/__sim/')) return handleControl(req, res, path);

    if (away.mode === 'hang') {
      away.held.add(res);
      res.on('close', () => away.held.delete(res));
      return;
    }
    if (away.mode === 'reset') {
      req.socket.destroy();
      return;
    }
    if (req.method === 'OPTIONS') {
      res.setHeader('Access-Control-Allow-Methods', ALLOWED_METHODS);
      res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] || ALLOWED_HEADERS);
      res.setHeader('Access-Control-Max-Age', '600');
      if (req.headers['access-control-request-private-network']) res.setHeader('Access-Control-Allow-Private-Network', 'true');
      res.writeHead(204);
      res.end();
      return;
    }

    let raw;
    try {
      raw = await readBody(req);
    } catch (err) {
      return sendJson(res, 413, { error: err.message, code: 'too_large' }, { Connection: 'close' });
    }
    const headers = req.headers;
    // raw: the body's bytes as UTF-8 text, for checks of exactly what was sent.
    const entry = { at: Date.now(), method: req.method, path: req.url, headers: { ...headers }, body: null, raw: null };
    requests.push(entry);
    let body;
    let badJson = false;
    if (raw.length > 0) {
      if (raw.length <= 65536) entry.raw = raw.toString('utf8');
      try {
        body = JSON.parse(raw.toString('utf8'));
        // Keep big uploads (screenshots) out of the request log.
        entry.body = raw.length > 65536 ? { truncated: true, bytes: raw.length } : body;
      } catch {
        badJson = true;
        entry.body = raw.length > 65536 ? { truncated: true, bytes: raw.length } : raw.toString('utf8');
      }
    }
    if (requests.length > REQUEST_LOG_KEEP) requests.shift();

    if (queues.delay && queues.delay.ms > 0) {
      const ms = queues.delay.ms;
      if (queues.delay.count !== null && --queues.delay.count <= 0) queues.delay = null;
      await sleep(ms);
      if (res.destroyed) return;
    }
    const fail = takeQueued(queues.fail, req.url);
    if (fail) return sendJson(res, fail.status, { error: fail.error, code: fail.code });
    const garble = takeQueued(queues.garble, req.url);
    if (garble) {
      res.writeHead(garble.status, { 'Content-Type': garble.content_type });
      res.end(garble.body);
      return;
    }

    daemon.tick();
    if (path === '/api/identify' && req.method === 'GET') {
      return sendJson(res, 200, { name: 'qeld', platform: daemon.platform.platform, version: DAEMON_VERSION });
    }
    // The local update endpoints answer the machine itself without a login.
    const localUpdate = (path === '/api/update' || path.startsWith('/api/update/')) && isLoopback(req.socket.remoteAddress);
    if (!localUpdate) {
      const refusal = checkAuth(req);
      if (refusal) return sendJson(res, refusal.status, refusal.body, refusal.headers);
    }
    if (path === '/api/ping' && req.method === 'GET') return pingStream(req, res);

    if (badJson) return sendJson(res, 400, { error: 'Invalid JSON body', code: 'bad_request' });

    const match = findRoute(routes, req.method, path);
    if (!match) return sendJson(res, 404, { error: `No such endpoint: ${path}`, code: 'not_found' });
    if (match === 'method') return sendJson(res, 405, { error: `${req.method} is not allowed on ${path}`, code: 'method_not_allowed' });
    const hold = takeQueued(queues.hold, req.url);
    if (hold) {
      // The call takes effect, but its answer never comes.
      heldAnswers.add(res);
      res.on('close', () => heldAnswers.delete(res));
    }
    try {
      const result = await match.fn({ body, query: parsed.searchParams, params: match.params, headers, path });
      if (closed || res.destroyed || hold) return;
      if (result instanceof Reply) {
        if (result.body === null) {
          res.writeHead(result.status, result.headers);
          res.end();
        } else sendJson(res, result.status, result.body, result.headers);
      } else sendJson(res, 200, result ?? { ok: true });
    } catch (err) {
      if (closed || res.destroyed || hold) return;
      if (err instanceof ApiError) {
        const payload = { error: err.message };
        if (err.code) payload.code = err.code;
        sendJson(res, err.status, payload);
      } else throw err;
    }
  }

  function isLoopback(address) {
    return address === '127.0.0.1' || address === '::1' || address === '::ffff:127.0.0.1';
  }

  function checkAuth(req) {
    if (!auth.user && !auth.password) return null;
    const who = req.socket.remoteAddress ?? '?';
    const now = Date.now();
    const lockedUntil = locks.get(who) ?? 0;
    if (lockedUntil > now) {
      return {
        status: 429,
        body: { error: 'Too many failed login attempts; try again in a minute', code: 'locked' },
        headers: { 'Retry-After': String(Math.ceil((lockedUntil - now) / 1000)) },
      };
    }
    const header = req.headers.authorization ?? '';
    const m = /^Basic\s+([A-Za-z0-9+/=]+)\s*$/i.exec(header);
    if (m) {
      const text = Buffer.from(m[1], 'base64').toString('utf8');
      const colon = text.indexOf(':');
      if (colon >= 0 && sameText(text.slice(0, colon), auth.user) && sameText(text.slice(colon + 1), auth.password)) {
        return null;
      }
    }
    const recent = (failures.get(who) ?? []).filter((t) => now - t < 60_000);
    recent.push(now);
    if (recent.length >= 5) {
      locks.set(who, now + lockoutMs);
      failures.delete(who);
    } else failures.set(who, recent);
    return {
      status: 401,
      body: { error: header ? 'Invalid user name or password' : 'Authentication required', code: 'unauthorized' },
      headers: {},
    };
  }

  function pingStream(req, res) {
    res.writeHead(200, {
      'Content-Type': 'text/event-stream',
      'Cache-Control': 'no-cache',
      Connection: 'keep-alive',
    });
    res.write(': ping stream\n\n');
    const list = [...daemon.servers];
    let i = 0;
    let timer = null;
    const stop = () => {
      if (timer) clearTimeout(timer);
      timers.delete(timer);
      timer = null;
    };
    res.on('close', stop);
    const batch = () => {
      timers.delete(timer);
      timer = null;
      if (res.destroyed) return;
      const chunk = list.slice(i, i + 20).map((s) => ({ s, v: daemon.measure(s) }));
      i += chunk.length;
      chunk.sort((a, b) => (a.v ?? 1e9) - (b.v ?? 1e9));
      for (const { s, v } of chunk) res.write(`event: ping\ndata: ${JSON.stringify({ server_id: s.id, latency_ms: v })}\n\n`);
      if (i >= list.length) {
        res.end('event: done\ndata: {}\n\n');
        return;
      }
      timer = setTimeout(batch, pingBatchMs);
      timers.add(timer);
    };
    timer = setTimeout(batch, Math.min(pingBatchMs, 50));
    timers.add(timer);
  }

  // ---- controls ------------------------------------------------------------

  const control = {
    /** Fail the next `count` /api/ calls (matching `path`) with {error, code}. */
    fail({ count = 1, status = 500, error = 'Simulated failure', code = 'simulated', path = '' } = {}) {
      queues.fail.push({ count, status, error, code, path });
    },
    /** Hold the next calls for `ms`; without count until delay({ms: 0}). */
    delay({ ms = 0, count = null } = {}) {
      queues.delay = ms > 0 ? { ms, count } : null;
    },
    /** Carry out the next `count` calls (matching `path`) but never answer them. */
    hold({ count = 1, path = '' } = {}) {
      queues.hold.push({ count, path });
    },
    /** Answer the next calls with a body that is not JSON. */
    garble({ count = 1, status = 200, content_type = 'application/json', body = '<html>not json', path = '' } = {}) {
      queues.garble.push({ count, status, content_type, body, path });
    },
    /** Stop answering: refuse (stop listening), hang (accept, never answer) or reset. */
    goAway({ mode = 'refuse', for_ms } = {}) {
      if (!['refuse', 'hang', 'reset'].includes(mode)) throw new ApiError(400, `Unknown mode: ${mode}`);
      clearTimeout(away.timer);
      away.mode = mode;
      if (mode === 'refuse') {
        server.close();
        for (const s of sockets) s.destroy();
      }
      if (for_ms > 0) away.timer = setTimeout(() => control.comeBack(), for_ms);
    },
    async comeBack() {
      clearTimeout(away.timer);
      const was = away.mode;
      away.mode = null;
      for (const res of away.held) res.destroy();
      away.held.clear();
      if (was === 'refuse' && !closed) await listen(server, port, host);
    },
    setState(patch) {
      applyState(daemon, patch);
    },
    bumpRevision(by = 1) {
      daemon.revision += by;
      return daemon.revision;
    },
    supportReply({ text = 'Hello from support!', agent_name, attachments } = {}) {
      return daemon.support.reply(text, agent_name, attachments);
    },
    seedSupport(opts = {}) {
      return daemon.support.seed(opts);
    },
    announce(fields = {}) {
      return daemon.support.announce({ title: 'Announcement', ...fields });
    },
    newConversation() {
      daemon.support.newConversation();
    },
    resetAuth() {
      failures.clear();
      locks.clear();
    },
    /** Manual rules: see rules.mjs. */
    rules(op = 'summary', body = {}) {
      return daemon.routingRules.control(op, body);
    },
    /** Logs, outbounds and driver repair: see diagnostics.mjs. */
    diagnostics(op, body = {}) {
      return daemon.diagnostics.control(op, body);
    },
    requests: () => requests.map((r) => ({ ...r })),
    clearRequests() {
      requests.length = 0;
    },
    summary: () => ({
      state_revision: daemon.revision,
      connected: daemon.s.connected,
      server_id: daemon.s.server_id,
      away: away.mode,
      servers: daemon.servers.length,
      auth: Boolean(auth.user || auth.password),
      support_client: daemon.support.lastClient,
    }),
  };

  async function handleControl(req, res, path) {
    let body = {};
    const raw = await readBody(req).catch(() => Buffer.alloc(0));
    if (raw.length) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        return sendJson(res, 400, { error: 'Invalid JSON body' });
      }
    }
    if (!isObject(body)) body = {};
    const m = req.method;
    const op = path.replace(/^\/__sim\/?/, '');
    try {
      let out = { ok: true };
      if (m === 'GET' && op === '') out = control.summary();
      else if (m === 'POST' && op === 'fail') control.fail(body);
      else if (m === 'POST' && op === 'delay') control.delay(body);
      else if (m === 'POST' && op === 'hold') control.hold(body);
      else if (m === 'POST' && op === 'garble') control.garble(body);
      else if (m === 'POST' && op === 'go-away') {
        if (body.mode !== undefined && !['refuse', 'hang', 'reset'].includes(body.mode)) {
          return sendJson(res, 400, { error: `Unknown mode: ${body.mode}` });
        }
        // Answer before the listener goes away.
        sendJson(res, 200, { ok: true });
        res.on('finish', () => control.goAway(body));
        return;
      } else if (m === 'POST' && op === 'come-back') await control.comeBack();
      else if (m === 'POST' && op === 'state') control.setState(body);
      else if (m === 'POST' && op === 'bump-revision') out = { state_revision: control.bumpRevision(body.by ?? 1) };
      else if (m === 'POST' && op === 'support/reply') out = control.supportReply(body);
      else if (m === 'POST' && op === 'support/announce') out = control.announce(body);
      else if (m === 'POST' && op === 'support/seed') out = control.seedSupport(body);
      else if (m === 'POST' && op === 'support/new-conversation') control.newConversation();
      else if (m === 'POST' && op === 'reset-auth') control.resetAuth();
      else if (m === 'POST' && op.startsWith('diagnostics/')) out = control.diagnostics(op.slice('diagnostics/'.length), body);
      else if (m === 'GET' && op === 'rules') out = control.rules('summary');
      else if (m === 'POST' && op.startsWith('rules/')) out = control.rules(op.slice('rules/'.length), body);
      else if (m === 'GET' && op === 'requests') out = control.requests();
      else if (m === 'DELETE' && op === 'requests') control.clearRequests();
      else return sendJson(res, 404, { error: `Unknown control: ${m} ${path}` });
      sendJson(res, 200, out);
    } catch (err) {
      sendJson(res, err instanceof ApiError ? err.status : 500, { error: String(err?.message ?? err) });
    }
  }

  async function close() {
    if (closed) return;
    closed = true;
    clearTimeout(away.timer);
    for (const t of timers) clearTimeout(t);
    timers.clear();
    for (const res of heldAnswers) res.destroy();
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => (server.listening ? server.close(() => resolve()) : resolve()));
    if (controlServer) {
      controlServer.closeAllConnections?.();
      await new Promise((resolve) => controlServer.close(() => resolve()));
    }
  }

  const controlUrl = controlServer ? `http://${formatHost(options.controlHost ?? host)}:${controlServer.address().port}` : url;
  return { url, host, port, controlUrl, control, daemon, close };
}

// ---- state patches from the controls ---------------------------------------

const STATUS_FLAGS = [
  'recovering', 'kill_switch_blocking', 'kill_switch_enabled', 'capture_downgraded', 'tproxy_available', 'tproxy_works',
  'auto_fallback', 'tun_enabled', 'capture_drops_session',
];

function applyState(daemon, patch) {
  if (!isObject(patch)) throw new ApiError(400, 'Expected an object');
  const s = daemon.s;
  for (const key of STATUS_FLAGS) {
    if (key in patch && typeof patch[key] !== 'boolean') throw new ApiError(400, `"${key}" must be true or false`);
  }
  if ('connected' in patch) {
    if (patch.connected) {
      const id = patch.server_id ?? s.server_id ?? s.last_server_id ?? daemon.servers.find((x) => !x.down)?.id;
      const server = daemon.serverById(id);
      if (!server) throw new ApiError(404, `Unknown server: ${id}`);
      daemon.connectGen += 1;
      daemon.enterConnected(server, { auto: Boolean(patch.auto_server), fallback: Boolean(patch.auto_fallback) });
    } else {
      daemon.connectGen += 1;
      daemon.leaveConnected('simulated');
    }
  }
  for (const key of STATUS_FLAGS) {
    if (key in patch) s[key] = patch[key];
  }
  if ('capture_mode' in patch) s.capture_mode = patch.capture_mode === 'tproxy' ? 'tproxy' : 'tun';
  if ('capture_pref' in patch) s.capture_pref = patch.capture_pref === 'tproxy' ? 'tproxy' : 'tun';
  if ('auto_region' in patch) s.auto_region = String(patch.auto_region);
  if ('routing_mode' in patch) s.routing_mode = String(patch.routing_mode);
  daemon.net.applyPatch(patch);
  daemon.accounts.applyPatch(patch);
  if (patch.session_lost === true) daemon.loseSession();
  if ('last_server_id' in patch) s.last_server_id = patch.last_server_id;
  if (isObject(patch.server)) renameServer(daemon, patch.server);
  // Recovering: the session dropped and the daemon is restoring it.
  if (patch.recovering === true) {
    if (typeof patch.server_id === 'string' && daemon.serverById(patch.server_id)) s.server_id = patch.server_id;
    s.connected = false;
    daemon.traffic = null;
  }
  if (isObject(patch.update)) Object.assign(daemon.update, patch.update);
  if (isObject(patch.support)) Object.assign(daemon.support.settings, patch.support);
  if (isObject(patch.timing)) Object.assign(daemon.timing, patch.timing);
  daemon.lan.applyPatch(patch);
  daemon.routing.applyPatch(patch);
  daemon.ads.applyPatch(patch);
  if ('platform' in patch) {
    const known = { linux: 'Debian GNU/Linux 13 (trixie)', openwrt: 'OpenWrt 24.10.2', windows: 'Windows 11 Pro 24H2', macos: 'macOS 15.5' };
    if (!(patch.platform in known)) throw new ApiError(400, `Unknown platform: ${patch.platform}`);
    daemon.platform = { platform: patch.platform, distro: known[patch.platform] };
  }
  daemon.bump();
}

const SERVER_TEXTS = ['name', 'country', 'city', 'protocol'];

function renameServer(daemon, patch) {
  const server = daemon.allServers.find((x) => x.id === patch.id);
  if (!server) throw new ApiError(404, `Unknown server: ${patch.id}`);
  for (const key of SERVER_TEXTS) {
    if (!(key in patch)) continue;
    if (typeof patch[key] !== 'string') throw new ApiError(400, `"server.${key}" must be text`);
    server[key] = patch[key];
  }
}

// ---- plumbing ----------------------------------------------------------------

function compileRoutes(list) {
  return list.map(([method, path, fn]) => ({ method, path, fn }));
}

function findRoute(routes, method, path) {
  let pathKnown = false;
  for (const r of routes) {
    let params = null;
    if (typeof r.path === 'string') {
      if (r.path !== path) continue;
      params = [];
    } else {
      const m = r.path.exec(path);
      if (!m) continue;
      params = m.slice(1);
    }
    pathKnown = true;
    if (r.method === method) return { fn: r.fn, params };
  }
  return pathKnown ? 'method' : null;
}

function takeQueued(queue, url) {
  const i = queue.findIndex((q) => url.startsWith(q.path));
  if (i < 0) return null;
  const item = queue[i];
  item.count -= 1;
  if (item.count <= 0) queue.splice(i, 1);
  return item;
}

function corsHeaders(req, res) {
  const origin = req.headers.origin;
  if (!origin) return;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Vary', 'Origin');
  res.setHeader('Access-Control-Expose-Headers', 'Content-Type, Retry-After');
}

function sendJson(res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > BODY_LIMIT) {
        reject(new Error('Request body too large'));
        req.pause();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function sameText(a, b) {
  const x = Buffer.from(a, 'utf8');
  const y = Buffer.from(b, 'utf8');
  return x.length === y.length && timingSafeEqual(x, y);
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (err) => reject(err);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve();
    });
  });
}

function formatHost(host) {
  return host.includes(':') ? `[${host}]` : host;
}

function splitHostPort(text, flag) {
  const m = /^(?:\[([^\]]+)\]|([^:]+)):(\d+)$/.exec(text ?? '');
  if (!m) throw new Error(`${flag} expects HOST:PORT, got ${text}`);
  return { host: m[1] ?? m[2], port: Number(m[3]) };
}

function parseArgs(argv) {
  const opts = { host: '127.0.0.1', port: 9847 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    const number = () => {
      const v = Number(value());
      if (!Number.isInteger(v) || v < 0) throw new Error(`${arg} needs a whole number`);
      return v;
    };
    switch (arg) {
      case '--listen': Object.assign(opts, splitHostPort(value(), arg)); break;
      case '--user': opts.user = value(); break;
      case '--password': opts.password = value(); break;
      case '--servers': opts.servers = number(); break;
      case '--seed': opts.seed = value(); break;
      case '--platform': opts.platform = value(); break;
      case '--no-account': opts.account = false; break;
      case '--connect-ms': opts.connectMs = number(); break;
      case '--lockout-ms': opts.lockoutMs = number(); break;
      case '--control': {
        const c = splitHostPort(value(), arg);
        opts.controlHost = c.host;
        opts.controlPort = c.port;
        break;
      }
      case '-h':
      case '--help':
        opts.help = true;
        break;
      default: throw new Error(`Unknown argument: ${arg}`);
    }
  }
  if (Boolean(opts.user) !== Boolean(opts.password)) throw new Error('--user and --password go together');
  if (opts.platform && !['linux', 'openwrt', 'windows', 'macos'].includes(opts.platform)) {
    throw new Error(`Unknown platform: ${opts.platform}`);
  }
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`qeld-sim: ${err.message}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write('usage: node sim/qeld-sim.mjs --listen HOST:PORT [--user U --password P] [--servers N] [--seed S]\n'
      + '       [--platform linux|openwrt|windows|macos] [--no-account] [--connect-ms MS] [--lockout-ms MS] [--control HOST:PORT]\n');
    return;
  }
  const sim = await startSimulator(opts);
  process.stdout.write(`qeld-sim listening on ${sim.url} (${sim.daemon.servers.length} servers${opts.user ? ', basic auth' : ''})\n`);
  if (opts.controlPort !== undefined) process.stdout.write(`qeld-sim controls on ${sim.controlUrl}/__sim/\n`);
  const stop = () => sim.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  main().catch((err) => {
    process.stderr.write(`qeld-sim: ${err.message}\n`);
    process.exit(1);
  });
}
