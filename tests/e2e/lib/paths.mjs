// Where the end-to-end tests find the program and put what they leave behind.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = path.resolve(repoRoot, process.env.QEL_BUILD_DIR || 'build');
export const appBinary = path.join(buildDir, 'qel-desktop');
export const artifactsDir = path.resolve(process.env.QEL_E2E_ARTIFACTS || path.join(repoRoot, 'tests/e2e/artifacts'));
export const simScript = path.join(repoRoot, 'sim/qeld-sim.mjs');

/** A fresh directory of its own under the test's private /tmp. */
export function scratchDir(prefix = 'qel-e2e-') {
  return fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', prefix));
}

/** A file-system-safe form of a test name. */
export function slug(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 80) || 'test';
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls `probe` until it returns a truthy value or `timeoutMs` passes. */
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    }
    await sleep(intervalMs);
  }
}
