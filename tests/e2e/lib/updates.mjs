// The update-server stand-in (sim/update-server.mjs) for one test file, at the
// product's own update origin: inside the test's namespaces the origin's host
// name points at 127.0.0.1 (a copy of /etc/hosts bound over it) and the
// system's CA bundle is bound over by a copy that adds the stand-in's
// throw-away authority. Nothing outside the test's mount namespace changes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startUpdateServer } from '../../../sim/update-server.mjs';
import { repoRoot, scratchDir } from './paths.mjs';

const CA_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';
const HOSTS = '/etc/hosts';

/** The update server's origin that the build was made with (the product's unless QEL_UPDATE_ORIGIN said otherwise). */
export function buildUpdateOrigin() {
  const cache = path.join(process.env.QEL_BUILD_DIR || path.join(repoRoot, 'build'), 'CMakeCache.txt');
  const line = fs.readFileSync(cache, 'utf8').split('\n').find((l) => l.startsWith('QEL_UPDATE_ORIGIN:'));
  return line ? line.slice(line.indexOf('=') + 1) : JSON.parse(fs.readFileSync(path.join(repoRoot, 'config/app.json'), 'utf8')).security.updateServer;
}

function bindOver(target, content, dir) {
  const copy = path.join(dir, path.basename(target));
  fs.writeFileSync(copy, content);
  execFileSync('mount', ['--bind', copy, target]);
  return () => execFileSync('umount', [target]);
}

export async function startUpdateStandin() {
  const origin = new URL(buildUpdateOrigin());
  const dir = scratchDir('qel-update-standin-');
  const server = await startUpdateServer({
    host: '127.0.0.1',
    port: Number(origin.port || 443),
    name: origin.hostname,
    dir: path.join(dir, 'server'),
  });
  const undo = [];
  if (!/^\d+\.\d+\.\d+\.\d+$/.test(origin.hostname)) {
    // The web view's resolver asks for addresses only of a family that some
    // interface other than loopback has: give the namespace one.
    execFileSync('ip', ['link', 'add', 'qelup0', 'type', 'veth', 'peer', 'name', 'qelup1']);
    execFileSync('ip', ['addr', 'add', '10.203.77.1/24', 'dev', 'qelup0']);
    execFileSync('ip', ['link', 'set', 'qelup0', 'up']);
    execFileSync('ip', ['link', 'set', 'qelup1', 'up']);
    undo.push(() => execFileSync('ip', ['link', 'delete', 'qelup0']));
    undo.push(bindOver(HOSTS, `${fs.readFileSync(HOSTS, 'utf8')}\n127.0.0.1 ${origin.hostname}\n`, dir));
  }
  undo.push(bindOver(CA_BUNDLE, Buffer.concat([fs.readFileSync(CA_BUNDLE), fs.readFileSync(server.caFile)]), dir));
  return {
    ...server,
    async stop() {
      for (const fn of undo.reverse()) fn();
      await server.close();
    },
  };
}

/** An "AppImage" that starts the build's program, and the environment that makes the program see it as one. */
export function makeAppImage(binary, pubkey) {
  const dir = scratchDir('qel-appimage-');
  const file = path.join(dir, 'Qel.AppImage');
  fs.writeFileSync(file, `#!/bin/sh\nexec ${JSON.stringify(binary)} "$@"\n`, { mode: 0o755 });
  fs.chmodSync(file, 0o755);
  const mark = path.join(dir, 'started.pid');
  return { dir, file, mark, env: { APPIMAGE: file, QEL_TEST_UPDATE_PUBKEY: pubkey, QEL_STANDIN_MARK: mark } };
}
