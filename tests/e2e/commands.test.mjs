// The host's own commands against stand-in desktop tools on PATH:
// open_external (xdg-open) and detect_install_target (dpkg, rpm).
import { after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appTest, alive, closeAll, launchApp } from './lib/app.mjs';
import { makeStubTools } from './lib/stubs.mjs';
import { waitFor, sleep } from './lib/paths.mjs';

after(closeAll);

// The raw answer text, as the bridge hands it to the page, to see key order.
const RAW_INSTALL_TARGET = `
  const done = arguments[0];
  window.__QEL__.invoke('detect_install_target', {}).then((v) => done(JSON.stringify(v)), (e) => done('rejected: ' + e));
`;

appTest('open_external hands a trimmed https address to the desktop opener and refuses the rest', async () => {
  const stubs = makeStubTools({ 'xdg-open': {} });
  const app = await launchApp({ name: 'opener', env: { PATH: `${stubs.dir}:${process.env.PATH}` } });

  assert.equal(await app.call('open_external', { url: ' https://example.com/a \n' }), null);
  await waitFor(() => stubs.calls('xdg-open').length === 1, { what: 'xdg-open to start' });
  assert.deepEqual(stubs.calls('xdg-open'), [['https://example.com/a']]);

  assert.equal(await app.call('open_external', { url: 'HTTPS://Example.COM/Path?Q=1' }), null);
  await waitFor(() => stubs.calls('xdg-open').length === 2, { what: 'xdg-open to start again' });
  assert.deepEqual(stubs.calls('xdg-open')[1], ['HTTPS://Example.COM/Path?Q=1']);

  for (const url of ['http://example.com/', 'file:///etc/passwd', 'mailto:a@b.c', 'https:/x', ' xhttps://a', 'data:https://a', '']) {
    assert.equal(await app.reject('open_external', { url }), 'refusing to open a non-https URL', JSON.stringify(url));
  }
  await sleep(300);
  assert.equal(stubs.calls('xdg-open').length, 2, 'a refused address must start nothing');
  await app.close();
});

appTest('open_external reports a desktop without any opener', async () => {
  // Only the stub directory on PATH, and no opener in it.
  const stubs = makeStubTools({ unrelated: {} });
  const app = await launchApp({ name: 'no-opener', env: { PATH: stubs.dir } });
  const text = await app.reject('open_external', { url: 'https://example.com/' });
  assert.ok(text.length > 0 && text !== 'refusing to open a non-https URL', text);
  await app.close();
});

const installCases = [
  {
    name: 'dpkg owns the program: deb, rpm never asked',
    tools: { dpkg: { exit: 0 }, rpm: { exit: 0 } },
    format: 'deb',
    started: { dpkg: 1, rpm: 0 },
  },
  {
    name: 'no dpkg, rpm owns it: rpm',
    tools: { rpm: { exit: 0 } },
    format: 'rpm',
    started: { rpm: 1 },
  },
  {
    name: 'dpkg prints a match but exits 1, rpm exits 0 silently: rpm',
    tools: { dpkg: { exit: 1, stdout: 'qel-desktop: /usr/bin/qel-desktop\n' }, rpm: { exit: 0 } },
    format: 'rpm',
    started: { dpkg: 1, rpm: 1 },
  },
  {
    name: 'neither tool: unknown',
    tools: {},
    format: 'unknown',
    started: {},
  },
  {
    name: 'both say no: unknown',
    tools: { dpkg: { exit: 1 }, rpm: { exit: 2 } },
    format: 'unknown',
    started: { dpkg: 1, rpm: 1 },
  },
  {
    name: 'APPIMAGE set but empty: appimage, no probe',
    tools: { dpkg: { exit: 0 }, rpm: { exit: 0 } },
    env: { APPIMAGE: '' },
    format: 'appimage',
    started: { dpkg: 0, rpm: 0 },
  },
];

for (const c of installCases) {
  appTest(`detect_install_target: ${c.name}`, async () => {
    const stubs = makeStubTools(c.tools);
    const app = await launchApp({ name: 'install', env: { PATH: stubs.dir, APPIMAGE: null, ...(c.env ?? {}) } });
    // The app's own update check asks once at start: let its probes finish,
    // then count only those of the call below.
    const tools = Object.keys(c.started);
    const startCount = (tool) => stubs.calls(tool).length;
    const perAnswer = Object.values(c.started).reduce((a, b) => a + b, 0);
    await waitFor(() => tools.reduce((n, tool) => n + startCount(tool), 0) >= perAnswer, {
      what: "the start-up check's probes",
    });
    await sleep(300);
    const before = Object.fromEntries(tools.map((tool) => [tool, startCount(tool)]));
    assert.equal(await app.executeAsync(RAW_INSTALL_TARGET), `{"format":"${c.format}","arch":"x86_64"}`);
    for (const [tool, times] of Object.entries(c.started)) {
      const calls = stubs.calls(tool);
      assert.equal(calls.length - before[tool], times, `${tool} started ${calls.length - before[tool]} times`);
      for (const argv of calls) {
        assert.equal(argv.length, 2);
        assert.equal(argv[0], tool === 'dpkg' ? '-S' : '-qf');
        assert.equal(fs.realpathSync(argv[1]), fs.realpathSync(app.binaryPath));
      }
    }
    await app.close();
  });
}

appTest('a dpkg that never ends is stopped and counts as no', async (t) => {
  const stubs = makeStubTools({ dpkg: { hang: true }, rpm: { exit: 0 } });
  const app = await launchApp({ name: 'hang', env: { PATH: stubs.dir, APPIMAGE: null } });
  const started = Date.now();
  assert.equal(await app.executeAsync(RAW_INSTALL_TARGET), '{"format":"rpm","arch":"x86_64"}');
  const waited = Date.now() - started;
  t.diagnostic(`answered after ${waited} ms`);
  const [pid] = stubs.pids('dpkg');
  assert.ok(pid, 'dpkg was started');
  assert.equal(alive(pid), false, 'the hanging dpkg must not be left running');
  // The window answers again once the probe is given up.
  assert.equal(await app.call('plugin:window|is_visible', { label: 'main' }), true);
  await app.close();
});
