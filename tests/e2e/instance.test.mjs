// One program per desktop session: a second start hands over and ends.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { appTest, busNameOwned, closeAll, launchApp, SINGLE_INSTANCE_NAME } from './lib/app.mjs';
import { appBinary, waitFor } from './lib/paths.mjs';

after(closeAll);

function startSecond(args = []) {
  const child = spawn(appBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, output })));
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  return ended.finally(() => clearTimeout(timer));
}

const win = (app, command) => app.call(`plugin:window|${command}`, { label: 'main' });

appTest('a second start ends with 0 and brings the first window up', async () => {
  const app = await launchApp({ name: 'first' });
  const before = await app.execute('return performance.timeOrigin');

  for (const args of [[], ['--some-flag', 'https://example.com/', '/nonexistent']]) {
    const second = await startSecond(args);
    assert.deepEqual([second.code, second.signal], [0, null], second.output);
    await waitFor(async () => (await win(app, 'is_visible')) && (await win(app, 'is_focused')), {
      what: 'the first window to be shown and focused',
    });
    assert.equal(await win(app, 'is_minimized'), false);
  }

  // The first program goes on as it was: same page, no reload, still answering.
  assert.equal(await app.execute('return performance.timeOrigin'), before);
  assert.equal(app.exitStatus(), null);
  assert.equal(await app.reject('nope'), 'Command nope not found');
  await app.close();
});

appTest('after the first program ends, a new start runs as the first', async () => {
  const first = await launchApp({ name: 'gone' });
  await first.fire('plugin:process|exit', { code: 0 });
  assert.equal(await first.waitExit(), 0);
  await first.close();
  const again = await launchApp({ name: 'again' });
  assert.equal(await win(again, 'is_visible'), true);
  await again.close();
});

appTest('a restart leaves one program that still owns the session', async () => {
  const app = await launchApp({ name: 'restart' });
  const pid = app.pid;
  const startedAt = () => fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19];
  const before = startedAt();
  const exeBefore = fs.readlinkSync(`/proc/${pid}/exe`);
  await app.fire('plugin:process|restart');
  // The same process runs the program anew (its command line is rewritten).
  await waitFor(() => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[1] !== '--automation', {
    what: 'the program to start over',
  });
  assert.equal(startedAt(), before);
  assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), exeBefore);
  await waitFor(() => busNameOwned(SINGLE_INSTANCE_NAME), { what: 'the restarted program to own its bus name' });
  assert.equal(app.exitStatus(), null);
  // It is the first instance again: a new start hands over to it and ends.
  const second = await startSecond();
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
  assert.equal(app.exitStatus(), null);
  await app.close();
});
