// A host on a "real" LAN address, inside the test's own network namespace:
// a veth pair into a second namespace that holds 10.203.0.2.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './paths.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

/** Makes the LAN namespace; returns { ns, hostAddress, peerAddress, exec(cmd, args), remove() }. */
export function makeLan({ subnet = '10.203.0' } = {}) {
  const ns = `qel-lan-${process.pid}`;
  ip('netns', 'add', ns);
  try {
    ip('link', 'add', 'v0', 'type', 'veth', 'peer', 'name', 'v1');
    ip('link', 'set', 'v1', 'netns', ns);
    ip('addr', 'add', `${subnet}.1/24`, 'dev', 'v0');
    ip('link', 'set', 'v0', 'up');
    ip('netns', 'exec', ns, 'ip', 'addr', 'add', `${subnet}.2/24`, 'dev', 'v1');
    ip('netns', 'exec', ns, 'ip', 'link', 'set', 'v1', 'up');
    ip('netns', 'exec', ns, 'ip', 'link', 'set', 'lo', 'up');
  } catch (error) {
    try {
      ip('netns', 'delete', ns);
    } catch {
      // already gone
    }
    throw error;
  }
  const children = [];
  return {
    ns,
    hostAddress: `${subnet}.1`,
    peerAddress: `${subnet}.2`,
    /** Starts a process inside the LAN namespace. */
    spawn(command, args, options = {}) {
      const child = spawn('ip', ['netns', 'exec', ns, command, ...args], { stdio: 'pipe', ...options });
      children.push(child);
      return child;
    },
    /** A daemon-like stand-in (answers /api/version with CORS) on the LAN host. */
    async startStandIn(port = 9847) {
      const child = this.spawn(process.execPath, [path.join(here, 'standin.mjs'), `${subnet}.2`, String(port)]);
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      await waitFor(() => out.includes('listening') || child.exitCode !== null, { what: 'the LAN stand-in' });
      if (child.exitCode !== null) throw new Error(`LAN stand-in ended: ${out}`);
      return child;
    },
    async remove() {
      for (const child of children) {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGKILL');
          await new Promise((resolve) => child.once('exit', resolve));
        }
      }
      try {
        ip('link', 'delete', 'v0');
      } catch {
        // went with the namespace
      }
      ip('netns', 'delete', ns);
    },
  };
}
