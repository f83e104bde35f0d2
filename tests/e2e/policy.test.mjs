// What the page may do: the capability of window "main" (plugin commands,
// the opener's URL scope) and the content-security policy (where it may
// connect, where images may come from).
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startStandIn } from './lib/standin.mjs';
import { makeLan } from './lib/lan.mjs';
import { makeStubTools } from './lib/stubs.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

let app;
let stubs;
const servers = [];
before(async () => {
  stubs = makeStubTools({ 'xdg-open': {} });
  app = await launchApp({ name: 'policy', env: { PATH: `${stubs.dir}:${process.env.PATH}` } });
});
after(async () => {
  await closeAll();
  for (const s of servers) await s.close();
});

async function standIn(options) {
  const s = await startStandIn({ routes: { '/api/version': { version: '1.2.3' }, '/x.png': pngBody() }, ...options });
  servers.push(s);
  return s;
}

function pngBody() {
  // 1 x 1 transparent PNG
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
    'base64',
  );
  return () => ({ body: png, headers: { 'content-type': 'image/png' } });
}

// Fetches from the page; answers {ok, status, body} or {ok: false, error}.
const PAGE_FETCH = `
  const [url, done] = arguments;
  fetch(url, { signal: AbortSignal.timeout(5000) })
    .then(async (r) => done({ ok: true, status: r.status, body: await r.text() }))
    .catch((e) => done({ ok: false, error: String(e) }));
`;

// Loads an image into the page; answers "load" or "error".
const PAGE_IMAGE = `
  const [url, done] = arguments;
  const img = new Image();
  img.onload = () => done('load');
  img.onerror = () => done('error');
  img.src = url;
`;

appTest('plugin commands outside the capability are refused by name', async () => {
  for (const name of [
    'plugin:window|hide',
    'plugin:window|set_size',
    'plugin:window|set_title',
    'plugin:window|set_position',
    'plugin:window|set_resizable',
    'plugin:webview|create_webview_window',
    'plugin:clipboard-manager|read_text',
    'plugin:opener|open_path',
    'plugin:shell|execute',
    'plugin:window|Hide',
  ]) {
    assert.equal(await app.reject(name, { label: 'main' }), `Command ${name} not allowed by ACL`);
  }
  // Still there and unchanged after all that.
  assert.equal(await app.call('plugin:window|is_visible', { label: 'main' }), true);
  assert.equal(await app.call('plugin:window|title', { label: 'main' }), 'Qelnet Lumo');
});

appTest('granted window commands read and change the window', async () => {
  const win = (command) => app.call(`plugin:window|${command}`, { label: 'main' });
  assert.equal(await win('is_visible'), true);
  assert.deepEqual(await win('inner_size'), { width: 500, height: 720 });
  assert.equal(await win('title'), 'Qelnet Lumo');
  assert.equal(await win('minimize'), null);
  assert.equal(await win('unminimize'), null);
  assert.equal(await win('show'), null);
  assert.equal(await win('set_focus'), null);
  assert.equal(await win('is_minimized'), false);
  assert.equal(await win('is_visible'), true);
});

appTest('the page writes the clipboard', async () => {
  const text = `qel clipboard ${process.pid} ✓`;
  assert.equal(await app.call('plugin:clipboard-manager|write_text', { text }), null);
  const read = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  await waitFor(() => read() === text, { what: 'the clipboard to hold the text' });
});

appTest('the opener opens web, mail and phone addresses and nothing else', async () => {
  const before = stubs.calls('xdg-open').length;
  for (const url of ['https://example.com/', 'http://example.com/', 'mailto:a@example.com', 'tel:+123']) {
    assert.equal(await app.call('plugin:opener|open_url', { url }), null, url);
  }
  await waitFor(() => stubs.calls('xdg-open').length === before + 4, { what: 'four opener starts' });
  for (const url of ['file:///etc/passwd', 'ftp://example.com/', 'javascript:alert(1)', '/etc/passwd', 'https://example.com/\u0000x']) {
    const r = await app.invoke('plugin:opener|open_url', { url });
    assert.equal(r.ok, false, url);
  }
  await sleep(300);
  assert.equal(stubs.calls('xdg-open').length, before + 4, 'a refused address must start nothing');
});

appTest('the page reaches a daemon on port 9847 on any host and nothing else', async () => {
  const local = await standIn({ host: '127.0.0.1', port: 9847 });
  const remote = await standIn({ host: '127.0.0.2', port: 9847 });
  const otherPort = await standIn({ host: '127.0.0.1', port: 9848 });

  for (const url of [`${local.url}/api/version`, `${remote.url}/api/version`, 'http://localhost:9847/api/version']) {
    const r = await app.executeAsync(PAGE_FETCH, url);
    assert.deepEqual(r, { ok: true, status: 200, body: '{"version":"1.2.3"}' }, url);
  }

  const refused = await app.executeAsync(PAGE_FETCH, `${otherPort.url}/api/version`);
  assert.equal(refused.ok, false);
  assert.equal(otherPort.requests.length, 0, 'the policy must stop the request before it leaves');

  const image = await app.executeAsync(PAGE_IMAGE, `${remote.url}/x.png`);
  assert.equal(image, 'error');
  assert.equal(remote.hits('/x.png'), 0, 'no image request may leave the page');
  // The page's own images and data URLs load.
  const dataPng = 'data:image/png;base64,' + pngBody()().body.toString('base64');
  assert.equal(await app.executeAsync(PAGE_IMAGE, dataPng), 'load');
});

appTest('the page reaches a daemon on a LAN address over plain http', async () => {
  const lan = makeLan();
  try {
    await lan.startStandIn(9847);
    const r = await app.executeAsync(PAGE_FETCH, `http://${lan.peerAddress}:9847/api/version`);
    assert.deepEqual(r, { ok: true, status: 200, body: '{"version":"standin"}' });
    const blocked = await app.executeAsync(PAGE_FETCH, `http://${lan.peerAddress}:9848/api/version`);
    assert.equal(blocked.ok, false);
  } finally {
    await lan.remove();
  }
});
