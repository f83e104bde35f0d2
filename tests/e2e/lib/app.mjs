// Starts the real program under WebKitWebDriver and cleans up after it.
//
// The driver starts the program through a small launcher script of ours, so
// that a test can give the program its own environment (PATH with stub tools,
// APPIMAGE, ...) and can read back the program's pid and exit status.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { appBinary, artifactsDir, scratchDir, slug, sleep, waitFor } from './paths.mjs';
import { Session, startDriver } from './webdriver.mjs';

const live = new Set();

function shellQuote(text) {
  return `'${String(text).replace(/'/g, `'\\''`)}'`;
}

function writeLauncher(dir, { env, binary }) {
  const lines = ['#!/bin/sh'];
  for (const [key, value] of Object.entries(env)) {
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) throw new Error(`bad variable name ${key}`);
    lines.push(value === null ? `unset ${key}` : `export ${key}=${shellQuote(value)}`);
  }
  lines.push(
    `${shellQuote(binary)} "$@" &`,
    'child=$!',
    `echo "$child" > ${shellQuote(path.join(dir, 'pid'))}`,
    // The driver ends us when its session ends: pass that on.
    `trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP`,
    'while :; do wait "$child"; rc=$?; kill -0 "$child" 2>/dev/null || break; done',
    // Shell built-ins only from here: PATH may hold nothing but stub tools.
    `echo "$rc" > ${shellQuote(path.join(dir, 'status'))}`,
    '',
  );
  const file = path.join(dir, 'launch.sh');
  fs.writeFileSync(file, lines.join('\n'), { mode: 0o755 });
  return file;
}

/** True while `pid` runs (a zombie waiting for its parent counts as gone). */
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/**
 * Starts the program and opens a WebDriver session on its main web view.
 * `env`: variables for the program (null unsets one); `binary`: another build.
 */
export async function launchApp({ env = {}, binary = appBinary, name = 'app' } = {}) {
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing; build it first`);
  if (busNameOwned(SINGLE_INSTANCE_NAME)) {
    throw new Error('another instance of the program runs on this session bus; close it first');
  }
  const dir = scratchDir(`qel-app-${slug(name)}-`);
  const launcher = writeLauncher(dir, { env, binary });
  const driver = await startDriver();
  let session;
  try {
    session = await Session.create(driver.base, {
      'webkitgtk:browserOptions': { binary: launcher, args: ['--automation'] },
    });
  } catch (error) {
    await driver.stop();
    throw new Error(`${error.message}\n--- driver output ---\n${driver.output()}`);
  }
  const app = new RunningApp(name, dir, driver, session);
  app.binaryPath = binary;
  live.add(app);
  await app.waitForPage();
  return app;
}

export class RunningApp {
  constructor(name, dir, driver, session) {
    this.name = name;
    this.dir = dir;
    this.driver = driver;
    this.session = session;
    this.closed = false;
  }

  get pid() {
    const text = fs.readFileSync(path.join(this.dir, 'pid'), 'utf8').trim();
    return Number(text);
  }

  /** The program's exit status, or null while it runs. */
  exitStatus() {
    try {
      const text = fs.readFileSync(path.join(this.dir, 'status'), 'utf8').trim();
      return text === '' ? null : Number(text);
    } catch {
      return null;
    }
  }

  waitExit(timeoutMs = 10000) {
    return waitFor(() => this.exitStatus() !== null && { code: this.exitStatus() }, {
      timeoutMs,
      what: `${this.name} to end`,
    }).then((r) => r.code);
  }

  /** Waits until the page's bridge object exists. */
  waitForPage() {
    return waitFor(() => this.session.execute('return !!(window.__QEL__ && document.readyState === "complete")'), {
      timeoutMs: 15000,
      what: 'the page to load',
    });
  }

  invoke(cmd, args) {
    return this.session.invoke(cmd, args);
  }
  call(cmd, args) {
    return this.session.call(cmd, args);
  }
  reject(cmd, args) {
    return this.session.reject(cmd, args);
  }
  fire(cmd, args) {
    return this.session.fire(cmd, args);
  }
  execute(script, ...args) {
    return this.session.execute(script, ...args);
  }
  executeAsync(script, ...args) {
    return this.session.executeAsync(script, ...args);
  }

  /**
   * Saves what the user sees into the artifacts folder: the test's X screen
   * cut to the window. (WebDriver's own snapshot waits for the page's next
   * paint, which a settled page without compositing never makes.)
   */
  async screenshot(label) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${slug(label)}.png`);
    const { x, y, width, height } = await this.session.windowRect();
    execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file], {
      stdio: 'ignore',
      timeout: 10000,
    });
    return file;
  }

  /** Ends the session and makes sure the program and the driver are gone. */
  async close() {
    if (this.closed) return;
    this.closed = true;
    live.delete(this);
    await this.session.delete();
    let pid = null;
    try {
      pid = this.pid;
    } catch {
      // never started
    }
    if (pid && alive(pid)) {
      process.kill(pid, 'SIGTERM');
      const hard = Date.now() + 3000;
      while (alive(pid) && Date.now() < hard) await sleep(50);
      if (alive(pid)) process.kill(pid, 'SIGKILL');
      while (alive(pid)) await sleep(20);
    }
    await this.driver.stop();
    // The next start in this bus must not meet our single-instance name.
    await waitFor(() => !busNameOwned(SINGLE_INSTANCE_NAME), { timeoutMs: 5000, what: 'the bus name to be released' });
  }
}

export const SINGLE_INSTANCE_NAME = 'com.qel.desktop.SingleInstance';

/** Whether a name has an owner on the test's session bus. */
export function busNameOwned(name) {
  const out = execFileSync(
    'dbus-send',
    ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
    { encoding: 'utf8', timeout: 5000 },
  );
  return /boolean true/.test(out);
}

/** Whole-screen capture of the test's X display (ImageMagick). */
export function screenCapture(label) {
  try {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${slug(label)}-screen.png`);
    execFileSync('import', ['-window', 'root', file], { stdio: 'ignore', timeout: 10000 });
    return file;
  } catch {
    return null;
  }
}

/** Screenshots of every running program and of the whole screen. */
export async function captureFailure(label) {
  const files = [];
  for (const app of live) {
    try {
      files.push(await app.screenshot(`${label}-${app.name}`));
    } catch {
      // the program may be gone
    }
  }
  const screen = screenCapture(label);
  if (screen) files.push(screen);
  return files;
}

/**
 * A test that leaves screenshots in tests/e2e/artifacts/ when it fails.
 * Same arguments as node:test's `test(name, [options], fn)`.
 */
export function appTest(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return test(name, options, async (t) => {
    const running = new Set(live);
    try {
      await fn(t);
    } catch (error) {
      if (!options.todo) {
        const files = await captureFailure(`${path.basename(process.argv[1] ?? 'e2e', '.mjs')}-${name}`);
        if (files.length) t.diagnostic(`screenshots: ${files.join(', ')}`);
      }
      // A program this test started ends with the failed test, so that the
      // next test does not meet it as a first instance. (After a passing
      // test it stays: later tests of the file may go on with it.)
      for (const app of [...live]) if (!running.has(app)) await app.close();
      throw error;
    }
  });
}

/** Closes every program still running (for `after` hooks). */
export async function closeAll() {
  for (const app of [...live]) await app.close();
}
