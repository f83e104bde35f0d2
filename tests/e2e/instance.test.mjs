// One program per desktop session: a second start hands over and ends.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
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
