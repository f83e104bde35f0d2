// The daemon simulator (sim/qeld-sim.mjs), started for one test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before } from 'node:test';
import { closeAll } from './app.mjs';
import { simScript, waitFor } from './paths.mjs';
import { simControl } from './simctl.mjs';

export const simAvailable = () => fs.existsSync(simScript);

/** Starts the simulator on host:port and waits until /api/version answers. */
export async function startSim({ host = '127.0.0.1', port = 9847, args = [] } = {}) {
  if (!simAvailable()) throw new Error(`${simScript} does not exist yet`);
  const child = spawn(process.execPath, [simScript, '--listen', `${host}:${port}`, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const url = `http://${host}:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`simulator ended: ${output}`);
      const r = await fetch(`${url}/api/version`, { signal: AbortSignal.timeout(1000) });
      return r.status < 500;
    },
    { timeoutMs: 15000, what: `the simulator on ${url}` },
  );
  return {
    url,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
    },
  };
}

/**
 * The simulator of a test file: started before its tests (with its control
 * listener at `control`, when given) and stopped after them, once every app
 * has been closed. Returns the simulator's controls.
 */
export function useSimulator({ control, args = [] } = {}) {
  let sim;
  before(async () => {
    sim = await startSim({ args: control ? ['--control', control, ...args] : args });
  });
  after(async () => {
    await closeAll();
    await sim?.stop();
  });
  return control ? simControl(`http://${control}`) : null;
}
