// Signals end the program the way Quit does, and a start clears what runs
// that could not clean up left in the runtime directory.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { waitFor } from './lib/paths.mjs';

after(closeAll);

const runtime = process.env.XDG_RUNTIME_DIR;
const runDir = (pid) => path.join(runtime, `qel-desktop-${pid}`);

/** The pid of a process that has certainly ended. */
function deadPid() {
  return Number(execFileSync('sh', ['-c', 'sh -c "echo \\$\\$"'], { encoding: 'utf8' }).trim());
}

appTest('a start removes the runtime directories of ended runs and nothing else', async () => {
  const gone = deadPid();
  fs.mkdirSync(runDir(gone));
  fs.writeFileSync(path.join(runDir(gone), 'qel-tray-4.png'), 'x');
  const living = runDir(process.pid); // this test runner is alive
  fs.mkdirSync(living);
  fs.writeFileSync(path.join(living, 'qel-tray-0.png'), 'x');

  const app = await launchApp({ name: 'sweep' });
  await waitFor(() => !fs.existsSync(runDir(gone)), { what: 'the ended run’s directory to be removed' });
  assert.ok(fs.existsSync(path.join(living, 'qel-tray-0.png')));
  await waitFor(() => fs.existsSync(runDir(app.pid)), { what: 'the program’s own runtime directory' });
  await app.close();
  fs.rmSync(living, { recursive: true });
});

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  appTest(`${signal} ends the program with 0 and leaves no runtime directory`, async () => {
    const app = await launchApp({ name: signal });
    const pid = app.pid;
    await waitFor(() => fs.existsSync(runDir(pid)), { what: 'the program’s runtime directory' });
    process.kill(pid, signal);
    assert.equal(await app.waitExit(10000), 0);
    assert.equal(fs.existsSync(runDir(pid)), false, 'the runtime directory was left behind');
    await app.close();
  });
}
