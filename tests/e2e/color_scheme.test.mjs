// The desktop colour scheme through the real program: os_color_scheme and the
// watcher's "os-color-scheme" events, against a stand-in desktop portal on
// the test's session bus.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { buildDir, sleep, waitFor } from './lib/paths.mjs';

after(closeAll);

const standinBinary = path.join(buildDir, 'tests', 'qel_portal_standin');

// Starts the stand-in portal with a color-scheme value (or "none").
async function startPortal(value) {
  const child = spawn(standinBinary, [String(value)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  let exited = null;
  child.once('exit', (code) => (exited = code));
  await waitFor(() => out.includes('ready') || exited !== null, { what: 'the stand-in portal' });
  assert.equal(exited, null, 'the stand-in portal could not take the name');
  let acks = 0;
  return {
    async send(line) {
      acks += 1;
      child.stdin.write(`${line}\n`);
      await waitFor(() => out.split('done').length - 1 >= acks, { what: `the portal to ${line}` });
    },
    async stop() {
      child.stdin.end('quit\n');
      await new Promise((r) => child.once('exit', r));
    },
  };
}

// Collects the page's "os-color-scheme" events in window.__schemes.
const LISTEN = `
  const done = arguments[0];
  window.__schemes = [];
  window.__QEL__.event.listen('os-color-scheme', (e) => window.__schemes.push(e.payload)).then(() => done(true), (e) => done(String(e)));
`;
const schemes = (app) => app.execute('return window.__schemes');

appTest('the command reads the portal and the watcher follows its changes', async () => {
  let portal = await startPortal(1);
  const app = await launchApp({ name: 'color-scheme' });
  assert.equal(await app.call('os_color_scheme', {}), 'dark');
  assert.equal(await app.executeAsync(LISTEN), true);

  await portal.send('emit 2');
  await portal.send('emit-key accent-color 1');
  await portal.send('emit-int32 1');
  await portal.send('emit 0');
  await portal.send('emit 1');
  await waitFor(async () => (await schemes(app)).length >= 2, { what: 'two events' });
  await sleep(200);
  assert.deepEqual(await schemes(app), ['light', 'dark']);

  // The portal leaves and comes back (a new owner): the watcher still
  // follows. (While no portal runs, a call would start the desktop's own.)
  await portal.stop();
  portal = await startPortal('none');
  assert.equal(await app.call('os_color_scheme', {}), null, 'setting absent');
  await portal.send('emit 2');
  await waitFor(async () => (await schemes(app)).length >= 3, { what: 'the event after the portal came back' });
  assert.deepEqual(await schemes(app), ['light', 'dark', 'light']);
  await portal.stop();
  await app.close();
});
