// The daemon simulator's test controls (/__sim/) over HTTP, and a simulator
// started inside the LAN test host's namespace.
import http from 'node:http';
import { simScript, waitFor } from './paths.mjs';

// Each control call gets a connection of its own: a kept-alive socket that
// the simulator closes for idleness just as the next call goes out would
// fail that call ("other side closed") on a busy machine.
function call(base, method, op, body) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(
      `${base}/__sim/${op}`,
      {
        method,
        agent: false,
        headers: payload === undefined ? {} : { 'content-type': 'application/json', 'content-length': Buffer.byteLength(payload) },
        timeout: 5000,
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          if (res.statusCode < 200 || res.statusCode > 299) {
            reject(new Error(`${method} /__sim/${op} -> ${res.statusCode}: ${text}`));
            return;
          }
          try {
            resolve(text ? JSON.parse(text) : null);
          } catch (err) {
            reject(err);
          }
        });
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} /__sim/${op}: no answer in 5 s`)));
    req.on('error', reject);
    req.end(payload);
  });
}

/** Controls of the simulator whose control listener is at `base`. */
export function simControl(base) {
  return {
    base,
    summary: () => call(base, 'GET', ''),
    /** The calls received: [{at, method, path, headers, body}]. */
    requests: () => call(base, 'GET', 'requests'),
    clearRequests: () => call(base, 'DELETE', 'requests'),
    fail: (opts = {}) => call(base, 'POST', 'fail', opts),
    /** Carry out the next matching calls but never answer them: {count, path}. */
    hold: (opts = {}) => call(base, 'POST', 'hold', opts),
    delay: (opts = {}) => call(base, 'POST', 'delay', opts),
    /** Patch the simulated daemon's state (see sim/qeld-sim.mjs). */
    state: (patch) => call(base, 'POST', 'state', patch),
    goAway: (opts = {}) => call(base, 'POST', 'go-away', opts),
    comeBack: () => call(base, 'POST', 'come-back', {}),
    bumpRevision: (by = 1) => call(base, 'POST', 'bump-revision', { by }),
    resetAuth: () => call(base, 'POST', 'reset-auth', {}),
    /** Manual rules: no op for the summary, else "seed", "clear", "fail-page", "options" (sim/rules.mjs). */
    rules: (op, body = {}) => (op ? call(base, 'POST', `rules/${op}`, body) : call(base, 'GET', 'rules')),
    /** Any other control, by its path under /__sim/ ("diagnostics/logs/fill", ...). */
    post: (op, body = {}) => call(base, 'POST', op, body),
  };
}

/** The request paths without their query, in order. */
export function paths(requests) {
  return requests.map((r) => r.path.split('?')[0]);
}

/** The Basic credentials "user:password" of a logged request, or null. */
export function basicCredentials(request) {
  const m = /^Basic\s+(\S+)$/i.exec(request.headers?.authorization ?? '');
  return m ? Buffer.from(m[1], 'base64').toString('utf8') : null;
}

/**
 * Starts the simulator on the LAN test host (made by lib/lan.mjs) and waits
 * until it answers from here.
 */
export async function startLanSim(lan, { port = 9847, args = [] } = {}) {
  const child = lan.spawn(process.execPath, [simScript, '--listen', `${lan.peerAddress}:${port}`, ...args]);
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const url = `http://${lan.peerAddress}:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`LAN simulator ended: ${output}`);
      const r = await fetch(`${url}/__sim/`, { signal: AbortSignal.timeout(1000) });
      return r.ok;
    },
    { timeoutMs: 15000, what: `the simulator on ${url}` },
  );
  return { url, control: simControl(url), output: () => output };
}
