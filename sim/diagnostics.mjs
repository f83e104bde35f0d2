// The daemon stand-in's diagnostics: log streams that grow, the engine's
// outbounds with counters and states that move, and the Windows driver
// repair that walks through its phases. Like the rest of the daemon, time is
// applied lazily by `tick(now)` before each request.
//
// Test controls (POST /__sim/diagnostics/<op>, or control.diagnostics(op, body)):
//   logs/append   {stream, lines: [text], stamp=true}  add exact lines (stamped with the time unless stamp false)
//   logs/fill     {stream, count}                      add `count` generated lines at once
//   logs/options  {keep, answer_lines, busy, ambient}  lines kept per stream, lines per answer, extra lines/s,
//                                                      whether the daemon and home streams grow by themselves
//   logs/delay    {stream: main|flows|home|all, ms, count}  hold the answers for one stream (no count: until ms 0)
//   outbounds     {extra, duplicate_tags, list}        N more outbounds; repeat tags; or a fixed list (null: none)
//   repair        {result, connection_verified, phase_ms, refuse, restart_at, restart_ms, omit_finished}
//                 how the next repair ends; refuse: the error text a start is refused with (400);
//                 restart_at: the phase at which the daemon goes away for restart_ms

import { logStamp, SITES } from './data.mjs';
import { ApiError, badRequest, isObject } from './http_util.mjs';

export const REPAIR_PHASES = [
  'checking_service', 'collecting_before', 'checking_apps', 'disconnecting', 'verifying_driver', 'releasing_adapter',
  'removing_adapter', 'removing_driver', 'installing_driver', 'testing_driver', 'starting_service',
  'checking_connection', 'collecting_after',
];
const REPAIR_RESULTS = ['repaired', 'failed', 'restart_required', 'in_use', 'interrupted'];
const STREAMS = ['main', 'flows', 'home'];
// Ambient pace of the streams that do not depend on traffic (ms between lines).
const AMBIENT_MS = { main: 5000, home: 12000 };
const CATCH_UP_MS = 10 * 60_000;

export class Diagnostics {
  constructor(daemon, version) {
    this.d = daemon;
    this.version = version;
    this.rt = daemon.rt;
    this.logOptions = { answerLines: 300, busy: 0, ambient: true };
    this.logDelay = null;
    this.nextAmbient = { main: daemon.now() + 2000, home: daemon.now() + 6000 };
    this.nextBusy = null;
    this.obOptions = { extra: 0, duplicateTags: false, list: null };
    this.ob = new Map();
    this.obAt = daemon.now();
    this.repairOptions = {
      result: 'repaired', connection_verified: null, phase_ms: null, refuse: null, restart_at: null, restart_ms: 4000,
      omit_finished: false,
    };
    this.repair = null;
  }

  // ---- time ----------------------------------------------------------------

  tick(now) {
    this.advanceLogs(now);
    this.advanceOutbounds(now);
    this.advanceRepair(now);
  }

  // ---- logs ----------------------------------------------------------------

  advanceLogs(now) {
    for (const stream of ['main', 'home']) {
      if (!this.logOptions.ambient) {
        this.nextAmbient[stream] = now + AMBIENT_MS[stream];
        continue;
      }
      let at = Math.max(this.nextAmbient[stream], now - CATCH_UP_MS);
      while (at <= now) {
        this.d.log(stream, this.makeLine(stream), at);
        at += AMBIENT_MS[stream] * this.rt.range(0.5, 1.5);
      }
      this.nextAmbient[stream] = at;
    }
    const busy = this.logOptions.busy;
    if (busy > 0) {
      const step = 1000 / busy;
      let at = Math.max(this.nextBusy ?? now, now - 60_000);
      while (at <= now) {
        const stream = this.rt.chance(0.6) ? 'flows' : this.rt.chance(0.7) ? 'main' : 'home';
        this.d.log(stream, this.makeLine(stream), at);
        at += step;
      }
      this.nextBusy = at;
    } else this.nextBusy = null;
  }

  /** One believable message of `stream`, of any form the app colours. */
  makeLine(stream) {
    const r = this.rt;
    const site = r.pick(SITES);
    if (stream === 'flows') return this.flowLine(site);
    if (stream === 'home') {
      return r.pick([
        () => `[home] peer 192.168.1.${r.int(20, 60)} connected`,
        () => `[home] relay stale, retrying in ${r.int(2, 9)}s`,
        () => `[home] share server listening on :52731`,
        () => `[home] peer 10.8.0.${r.int(2, 30)} refused: token denied`,
        () => `[home] reachability check: ready (${r.int(12, 90)} ms)`,
        () => `[home] lan discovery announced on 3 interfaces`,
      ])();
    }
    return r.pick([
      () => `[Info] dns cache: ${r.int(800, 4000)} entries, hit ratio 0.${r.int(60, 97)}`,
      () => `[Info] outbound proxy-${r.hex(4)} selected for ${site}`,
      () => `[Warning] slow handshake with ${site}: ${r.int(900, 3000)} ms`,
      () => `[Error] dial tcp ${site}:443: i/o timeout`,
      () => `[Debug] capture: ${r.int(1, 40)} sockets tracked`,
      () => `[qeld] health check: ${r.int(2, 5)} outbounds active`,
      () => `[qeld] subscription refresh failed: server unreachable`,
      () => `[qeld] probe ${site} timeout, retrying`,
      () => `[qeld] state revision ${this.d.revision}`,
      () => `[qeld] ai: ${site} → tunnel`,
      () => `[qeld] ai: ${site} → tunnel (probe failed)`,
      () => `[qeld] ai: ${site} → direct`,
      () => `[qeld] shadow route cache stale for ${site}`,
      () => `engine: ${r.int(1, 9)} goroutines parked`,
    ])();
  }

  flowLine(site) {
    const r = this.rt;
    const port = r.int(40000, 60999);
    const server = this.d.s.server_id ?? 'jp-tyo-01';
    const kind = r.int(0, 9);
    if (kind === 0) return `from udp:192.168.1.23:${port} accepted udp:${r.pick(['1.1.1.1', '8.8.8.8'])}:53 [dns-in -> dns-remote]`;
    if (kind === 1) return `from udp:fe80::1c2:9a:${port} accepted udp:ff02::fb:5353 [dns-in -> direct]`;
    if (kind === 2) return `from tcp:127.0.0.1:${port} accepted tcp:${site}:443 [socks-in -> proxy-${server}]`;
    if (kind === 3) return `from tcp:127.0.0.1:${port} accepted tcp:${site}:80 [http-in -> direct]`;
    if (kind === 4) return `from tcp:192.168.1.23:${port} accepted tcp:ads.doubleclick.net:443 [tun -> blocked]`;
    if (kind === 5) return `from tcp:127.0.0.1:${port} accepted tcp:127.0.0.1:9847 [api]`;
    if (kind === 6) return `from tcp:192.168.1.23:${port} accepted tcp:${site}:443 [tun -> fallback-pool -> proxy-${server}]`;
    return `from tcp:192.168.1.23:${port} accepted tcp:${site}:443 [tun -> proxy-${server}]`;
  }

  trimLogs() {
    for (const stream of STREAMS) {
      const list = this.d.logs[stream];
      if (list.length > this.d.logKeep) list.splice(0, list.length - this.d.logKeep);
    }
  }

  async logsAnswer(stream) {
    const delay = this.logDelay;
    if (delay && delay.ms > 0 && (delay.stream === 'all' ? stream === null : delay.stream === stream)) {
      if (delay.count !== null && --delay.count <= 0) this.logDelay = null;
      await this.d.sleep(delay.ms);
      // What the daemon had by the time it answered.
      this.d.tick();
    }
    return this.d.logLines(stream, this.logOptions.answerLines);
  }

  // ---- outbounds -----------------------------------------------------------

  /** The outbounds the engine has now, each a record that lives on. */
  currentTags() {
    const tags = [
      { tag: 'direct', transport: 'direct', endpoint: '-' },
      { tag: 'block', transport: 'blackhole', endpoint: '-' },
    ];
    const d = this.d;
    if (d.s.connected) {
      const server = d.serverById(d.s.server_id);
      if (server) {
        ['quic', 'tls', 'reality'].forEach((transport, i) => {
          tags.push({
            tag: `proxy-${server.id}-${i + 1}`, transport, endpoint: `${server.id}.edge.qelnet.example:${[443, 8443, 2053][i]}`,
            base: server.base_latency + i * 9.4, primary: i === 0,
          });
        });
        tags.push({ tag: 'proxy-fallback', transport: 'tls', endpoint: 'fallback.qelnet.example:443', base: 180 });
      }
    }
    for (let i = 0; i < this.obOptions.extra; i++) {
      const n = String(i + 1).padStart(3, '0');
      tags.push({ tag: `pool-${n}`, transport: ['quic', 'tls', 'reality', 'ws'][i % 4], endpoint: `edge-${n}.qelnet.example:443`, base: 20 + (i % 170) });
    }
    return tags;
  }

  record(def) {
    let rec = this.ob.get(def.tag);
    if (!rec) {
      const proxy = def.base !== undefined;
      rec = {
        tag: def.tag, transport: def.transport, endpoint: def.endpoint, status: 'ok', active: 0,
        successes: proxy ? this.rt.int(0, 40) : this.rt.int(100, 4000), failures: 0, latency_ms: proxy ? def.base : null,
        down_bps: null, uplink: 0, downlink: 0, base: def.base, primary: Boolean(def.primary), cooldownLeft: 0,
      };
      this.ob.set(def.tag, rec);
    }
    return rec;
  }

  advanceOutbounds(now) {
    const steps = Math.min(Math.floor((now - this.obAt) / 1000), 120);
    if (steps <= 0) return;
    this.obAt += steps * 1000;
    const r = this.rt;
    const tags = this.currentTags();
    for (let s = 0; s < steps; s++) {
      for (const def of tags) {
        const rec = this.record(def);
        if (rec.tag === 'block') {
          rec.successes += r.chance(0.3) ? 1 : 0;
          continue;
        }
        const proxy = rec.base !== undefined;
        if (rec.status === 'cooldown') {
          rec.active = 0;
          rec.down_bps = null;
          if (--rec.cooldownLeft <= 0) {
            rec.status = 'ok';
            rec.latency_ms = rec.base;
          }
          continue;
        }
        const load = rec.primary ? 20 : rec.tag === 'direct' ? 10 : 3;
        rec.active = Math.max(0, Math.round(load * r.range(0.5, 1.5)));
        const done = r.int(0, load);
        rec.successes += done;
        const down = done > 0 ? Math.round(r.range(20e3, 900e3) * (rec.primary ? 3 : 1)) : 0;
        rec.down_bps = down > 0 ? down : null;
        rec.downlink += down;
        rec.uplink += Math.round(down * r.range(0.05, 0.25));
        if (proxy) rec.latency_ms = Math.round(rec.base * r.range(0.9, 1.3) * 10) / 10;
        if (!proxy || rec.primary) continue;
        // Secondary endpoints wobble: degraded now and then, benched after a run of failures.
        if (rec.status === 'ok' && r.chance(0.05)) rec.status = 'degraded';
        else if (rec.status === 'degraded') {
          if (r.chance(0.4)) rec.failures += 1;
          if (r.chance(0.15)) {
            rec.status = 'cooldown';
            rec.cooldownLeft = r.int(4, 12);
            rec.latency_ms = null;
          } else if (r.chance(0.2)) rec.status = 'ok';
        }
      }
    }
  }

  outbounds() {
    if (this.obOptions.list) return this.obOptions.list.map((o) => ({ ...o }));
    const list = this.currentTags().map((def) => {
      const { base: _base, primary: _primary, cooldownLeft: _left, ...shown } = this.record(def);
      return shown;
    });
    if (this.obOptions.duplicateTags) {
      // Two engine groups that share an endpoint name.
      for (const o of list.slice(0, 3)) list.push({ ...o, transport: `${o.transport}+mux`, active: 0 });
    }
    return list;
  }

  // ---- driver repair -------------------------------------------------------

  repairReport() {
    const base = { version: this.version, build_id: 'b7f3c21' };
    const r = this.repair;
    if (!r) {
      return {
        ...base, attempt_id: '', started_at: '', finished_at: '', status: 'idle', phase: '', message: '',
        driver_verified: false, connection_verified: false, details: [],
      };
    }
    const report = { ...base, ...r.report, details: [...r.report.details] };
    if (r.omitFinished) delete report.finished_at;
    return report;
  }

  startRepair() {
    if (this.d.platform.platform !== 'windows') {
      throw badRequest('VPN driver repair is only available on Windows', 'unsupported_platform');
    }
    const o = this.repairOptions;
    if (o.refuse) throw badRequest(o.refuse, 'repair_refused');
    if (this.repair && this.repair.report.status === 'running') {
      throw badRequest('A driver repair is already running', 'repair_running');
    }
    const started = this.d.now();
    this.repair = {
      started,
      phaseMs: o.phase_ms ?? this.d.timing.repairPhaseMs,
      result: o.result,
      connectionVerified: o.connection_verified,
      restartAt: o.restart_at,
      restartMs: o.restart_ms,
      restarted: false,
      omitFinished: o.omit_finished,
      report: {
        attempt_id: `rep-${this.rt.hex(12)}`, started_at: new Date(started).toISOString(), finished_at: '',
        status: 'running', phase: REPAIR_PHASES[0], message: 'Repair in progress',
        driver_verified: false, connection_verified: false, details: [],
      },
    };
    this.d.log('main', `[qeld] driver repair ${this.repair.report.attempt_id} started`);
    this.d.bump();
    return this.repairReport();
  }

  advanceRepair(now) {
    const r = this.repair;
    if (!r || r.report.status !== 'running') return;
    const step = Math.floor((now - r.started) / r.phaseMs);
    // "in use" is found while checking the apps and ends the attempt there.
    const last = r.result === 'in_use' ? REPAIR_PHASES.indexOf('checking_apps') : REPAIR_PHASES.length - 1;
    if (step <= last) {
      r.report.phase = REPAIR_PHASES[step];
      if (r.restartAt && !r.restarted && REPAIR_PHASES.indexOf(r.report.phase) >= REPAIR_PHASES.indexOf(r.restartAt)) {
        // The service restarts with the new driver and is away meanwhile.
        r.restarted = true;
        this.d.onRestart?.(r.restartMs, {});
      }
      return;
    }
    r.report.phase = REPAIR_PHASES[last];
    this.finishRepair(now);
  }

  finishRepair(now) {
    const r = this.repair;
    const rep = r.report;
    rep.status = r.result;
    rep.finished_at = new Date(now).toISOString();
    const before = 'Before:\nqelwintun 0.14.1 signature valid, adapter QEL missing\nEvent 10000: adapter removed unexpectedly';
    if (r.result === 'repaired') {
      rep.driver_verified = true;
      rep.connection_verified = r.connectionVerified ?? this.d.s.connected;
      rep.message = 'The VPN driver was reinstalled and passed its test.';
      rep.details = [before, 'After:\nqelwintun 0.14.1 installed, adapter QEL up, test packet echoed'];
    } else if (r.result === 'failed') {
      rep.message = 'Installing the driver failed: error 0xE0000247 (the driver package is not signed for this system).';
      rep.details = [before, 'After:\ninstall log: SetupCopyOEMInf failed 0xE0000247'];
    } else if (r.result === 'restart_required') {
      rep.driver_verified = true;
      rep.message = 'The old driver stays loaded until Windows restarts.';
      rep.details = [before, 'After:\npending file rename operations: 2'];
    } else if (r.result === 'in_use') {
      rep.message = 'Another VPN app holds the driver: OtherVPN.exe (pid 4120).';
      rep.details = [before];
    } else {
      rep.message = 'The repair was interrupted before it finished.';
      rep.details = [before];
    }
    this.d.log('main', r.result === 'repaired'
      ? `[qeld] driver repair ${rep.attempt_id} success`
      : `[qeld] driver repair ${rep.attempt_id} failed: ${r.result}`);
    this.d.bump();
  }

  // ---- routes and controls -------------------------------------------------

  routes() {
    return [
      ['GET', '/api/logs', ({ query }) => {
        const stream = query.get('stream');
        if (stream !== null && !STREAMS.includes(stream)) throw badRequest(`Unknown log stream: ${stream}`, 'unknown_stream');
        return this.logsAnswer(stream);
      }],
      ['GET', '/api/outbounds', () => ({ outbounds: this.outbounds() })],
      ['GET', '/api/driver-repair', () => this.repairReport()],
      ['POST', '/api/driver-repair', () => this.startRepair()],
    ];
  }

  control(op, body = {}) {
    if (!isObject(body)) throw new ApiError(400, 'Expected an object');
    const stream = () => {
      if (!STREAMS.includes(body.stream)) throw new ApiError(400, `"stream" must be one of ${STREAMS.join(', ')}`);
      return body.stream;
    };
    const count = (key, max) => {
      const v = body[key];
      if (!Number.isInteger(v) || v < 0 || v > max) throw new ApiError(400, `"${key}" must be a whole number up to ${max}`);
      return v;
    };
    switch (op) {
      case 'logs/append': {
        const s = stream();
        if (!Array.isArray(body.lines) || !body.lines.every((l) => typeof l === 'string')) {
          throw new ApiError(400, '"lines" must be a list of texts');
        }
        const now = this.d.now();
        for (const line of body.lines) {
          if (body.stamp === false) this.d.logs[s].push({ t: now, text: line });
          else this.d.log(s, line, now);
        }
        this.trimLogs();
        return { lines: this.d.logs[s].length };
      }
      case 'logs/fill': {
        const s = stream();
        const n = count('count', 100_000);
        const now = this.d.now();
        for (let i = 0; i < n; i++) this.d.log(s, this.makeLine(s), now - (n - i) * 3);
        this.trimLogs();
        return { lines: this.d.logs[s].length };
      }
      case 'logs/options': {
        if ('keep' in body) this.d.logKeep = Math.max(1, count('keep', 200_000));
        if ('answer_lines' in body) this.logOptions.answerLines = Math.max(1, count('answer_lines', 200_000));
        if ('busy' in body) this.logOptions.busy = count('busy', 5000);
        if ('ambient' in body) this.logOptions.ambient = Boolean(body.ambient);
        this.trimLogs();
        const o = this.logOptions;
        return { keep: this.d.logKeep, answer_lines: o.answerLines, busy: o.busy, ambient: o.ambient };
      }
      case 'logs/delay': {
        const which = body.stream ?? 'all';
        if (![...STREAMS, 'all'].includes(which)) throw new ApiError(400, `Unknown stream: ${which}`);
        const ms = count('ms', 600_000);
        this.logDelay = ms > 0 ? { stream: which, ms, count: body.count == null ? null : count('count', 1000) } : null;
        return { ok: true };
      }
      case 'outbounds': {
        if ('extra' in body) this.obOptions.extra = count('extra', 5000);
        if ('duplicate_tags' in body) this.obOptions.duplicateTags = Boolean(body.duplicate_tags);
        if ('list' in body) {
          if (body.list !== null && !Array.isArray(body.list)) throw new ApiError(400, '"list" must be a list or null');
          this.obOptions.list = body.list;
        }
        return { ok: true };
      }
      case 'repair': {
        const o = this.repairOptions;
        if ('result' in body) {
          if (!REPAIR_RESULTS.includes(body.result)) throw new ApiError(400, `"result" must be one of ${REPAIR_RESULTS.join(', ')}`);
          o.result = body.result;
        }
        if ('restart_at' in body && body.restart_at !== null && !REPAIR_PHASES.includes(body.restart_at)) {
          throw new ApiError(400, `Unknown phase: ${body.restart_at}`);
        }
        for (const key of ['connection_verified', 'phase_ms', 'refuse', 'restart_at', 'restart_ms', 'omit_finished']) {
          if (key in body) o[key] = body[key];
        }
        return { ...o };
      }
      default:
        throw new ApiError(404, `Unknown diagnostics control: ${op}`);
    }
  }
}
