// read_driver_repair runs the `qel` tool that sits beside the running program:
// a copy of the program is placed in a directory of its own next to the qel
// stand-in, and the stand-in's answer is switched between calls.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { appBinary, repoRoot, scratchDir } from './lib/paths.mjs';

after(closeAll);

appTest('read_driver_repair answers the report of the qel beside the program, or its error', async () => {
  const dir = scratchDir('qel-beside-');
  const binary = path.join(dir, 'qel-desktop');
  fs.copyFileSync(appBinary, binary);
  fs.chmodSync(binary, 0o755);
  fs.copyFileSync(path.join(repoRoot, 'sim/qel'), path.join(dir, 'qel'));
  fs.chmodSync(path.join(dir, 'qel'), 0o755);
  const log = path.join(dir, 'args');
  const mode = (m) => fs.writeFileSync(path.join(dir, 'qel.mode'), m);

  // A qel on the search path is never the one that runs.
  const decoy = scratchDir('qel-decoy-');
  fs.writeFileSync(path.join(decoy, 'qel'), '#!/bin/sh\necho \'"decoy"\'\n', { mode: 0o755 });

  const app = await launchApp({
    name: 'qel-beside',
    binary,
    env: { QEL_STANDIN_LOG: log, PATH: `${decoy}:${process.env.PATH}` },
  });

  mode('idle');
  const idle = await app.call('read_driver_repair');
  assert.deepEqual(idle, {
    attempt_id: '', version: '26.10.37', build_id: 'local', started_at: '', finished_at: '', status: 'idle', phase: '',
    message: '', driver_verified: false, connection_verified: false, details: [],
  });
  assert.equal(fs.readFileSync(log, 'utf8'), '--json\ndebug\ndriver-repair\n--local\n');

  mode('repaired');
  const done = await app.call('read_driver_repair');
  assert.equal(done.status, 'repaired');
  assert.deepEqual(done.details, ['Before:\nadapter QEL missing', 'After:\nadapter QEL up']);

  mode('fail');
  assert.equal(await app.reject('read_driver_repair'), 'qel: cannot reach the VPN service: connection refused\n');

  mode('garbage');
  assert.match(await app.reject('read_driver_repair'), /^\[json\.exception\.parse_error\.101\] parse error/);

  // Several reads at once are each answered.
  mode('running');
  const many = await app.executeAsync(`
    const done = arguments[0];
    Promise.all([1, 2, 3, 4].map(() => window.__QEL__.invoke('read_driver_repair', {})))
      .then((list) => done(list.map((r) => r.status)), (e) => done('rejected: ' + e));
  `);
  assert.deepEqual(many, ['running', 'running', 'running', 'running']);

  fs.rmSync(path.join(dir, 'qel'));
  assert.equal(await app.reject('read_driver_repair'), 'No such file or directory');
  assert.equal(await app.reject('start_driver_repair'), 'VPN driver repair is only available on Windows');
  await app.close();
});
