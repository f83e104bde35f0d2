// A small WebDriver client over plain fetch, and the WebKitWebDriver process.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { sleep } from './paths.mjs';

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

/** A TCP port that nothing listens on right now (in this test's own namespace). */
export function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts WebKitWebDriver on a free loopback port and waits until it answers. */
export async function startDriver({ env = process.env } = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 10000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver ended at start: ${output}`);
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`WebKitWebDriver did not answer on ${base}: ${output}`);
    }
    await sleep(50);
  }
  return {
    base,
    pid: proc.pid,
    output: () => output,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

// Longer than the driver's own script timeout (30 s), shorter than forever.
const REQUEST_TIMEOUT_MS = 60000;

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(method, path, response.status, { error: 'bad answer', message: text });
  }
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed.value);
  return parsed.value;
}

// Runs in the page: calls the bridge and reports the outcome as plain data.
const INVOKE_SCRIPT = `
const [cmd, args, done] = arguments;
let promise;
try {
  promise = args === null ? window.__QEL__.invoke(cmd) : window.__QEL__.invoke(cmd, args);
} catch (e) {
  done({ ok: false, thrown: true, error: String(e && e.message || e) });
  return;
}
Promise.resolve(promise).then(
  (value) => done({ ok: true, value: value === undefined ? null : value }),
  (e) => done({ ok: false, type: typeof e, error: typeof e === 'string' ? e : String(e && e.message || e) }));
`;

/** One WebDriver session: the program under test, driven through its web view. */
export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId, value.capabilities);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` (a function body) in the page and returns its value. */
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs `script` in the page; its last argument is the callback that ends it. */
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  /** Calls a command through the page's bridge: {ok, value} or {ok: false, error, type}. */
  invoke(cmd, args = {}) {
    return this.executeAsync(INVOKE_SCRIPT, cmd, args === undefined ? null : args);
  }

  /** The answer of a command that must succeed. */
  async call(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd} rejected: ${r.error}`);
    return r.value;
  }

  /** The rejection text of a command that must fail. */
  async reject(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    if (r.ok) throw new Error(`${cmd} resolved with ${JSON.stringify(r.value)}; a rejection was expected`);
    if (r.type !== 'string') throw new Error(`${cmd} rejected with a ${r.type}, not a string: ${r.error}`);
    return r.error;
  }

  /** Starts a command and does not wait for its answer (for calls that end the program). */
  async fire(cmd, args = {}) {
    try {
      await this.execute('window.__QEL__.invoke(arguments[0], arguments[1]).catch(() => {}); return true;', cmd, args);
    } catch {
      // the program may end before the driver has its answer
    }
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  url() {
    return this.cmd('GET', '/url');
  }

  /** A PNG of the web view as base64. */
  screenshot() {
    return this.cmd('GET', '/screenshot');
  }

  async delete() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // the program may already be gone
    }
  }
}
