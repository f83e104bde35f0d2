// A gnome-keyring-daemon serving the Secret Service on the test's session
// bus, with an unlocked login keyring, and reading entries back with
// secret-tool.
import { execFileSync, spawnSync } from 'node:child_process';
import { busNameOwned } from './app.mjs';
import { waitFor } from './paths.mjs';

/** Starts the keyring (it ends with the bus) and waits for its bus name. */
export async function startKeyring(unlockPassword = 'e2e-keyring') {
  if (!busNameOwned('org.freedesktop.secrets')) {
    execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
      input: unlockPassword,
      stdio: ['pipe', 'ignore', 'pipe'],
      timeout: 15000,
    });
  }
  await waitFor(() => busNameOwned('org.freedesktop.secrets'), { timeoutMs: 10000, what: 'the Secret Service' });
}

/** The keyring's password entry for a daemon host, or null when there is none. */
export function keyringPassword(host) {
  const r = spawnSync('secret-tool', ['lookup', 'host', host], { encoding: 'utf8', timeout: 10000 });
  if (r.status !== 0) return null;
  return r.stdout;
}
