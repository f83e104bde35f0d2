// The main window as the user gets it: size, place, flags, and how it ends.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';

after(closeAll);

const win = (app, command, args = {}) => app.call(`plugin:window|${command}`, { label: 'main', ...args });

appTest('the window is 500 x 720, centred, frameless, fixed in size and shown by the page', async () => {
  const app = await launchApp({ name: 'window' });
  // The screen of the test display is 1280 x 1024 at scale 1.
  assert.equal(await win(app, 'scale_factor'), 1);
  assert.deepEqual(await win(app, 'inner_size'), { width: 500, height: 720 });
  assert.deepEqual(await app.session.windowRect(), { x: 390, y: 152, width: 500, height: 720 });
  assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [500, 720]);
  assert.equal(await win(app, 'is_decorated'), false);
  assert.equal(await win(app, 'is_resizable'), false);
  assert.equal(await win(app, 'is_minimizable'), true);
  assert.equal(await win(app, 'is_closable'), true);
  assert.equal(await win(app, 'is_fullscreen'), false);
  assert.equal(await win(app, 'is_always_on_top'), false);
  assert.equal(await win(app, 'title'), 'Qelnet Lumo');
  // Created hidden; the page shows it once it has mounted.
  assert.equal(await win(app, 'is_visible'), true);
  assert.equal(await app.session.url(), 'qel://localhost/index.html');
  await app.close();
});

appTest('closing the window ends the program with exit code 0', async () => {
  const app = await launchApp({ name: 'close' });
  await app.fire('plugin:window|close', { label: 'main' });
  assert.equal(await app.waitExit(10000), 0);
  await app.close();
});

appTest('exit through the process module ends with the code asked for', async () => {
  const app = await launchApp({ name: 'exit' });
  await app.fire('plugin:process|exit', { code: 0 });
  assert.equal(await app.waitExit(10000), 0);
  await app.close();
});
