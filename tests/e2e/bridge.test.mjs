// The command bridge as the page sees it: names, argument errors, the
// platform-only commands.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { waitFor } from './lib/paths.mjs';

let app;
before(async () => {
  app = await launchApp({ name: 'bridge' });
});
after(closeAll);

appTest('unknown names are refused with the name as called', async () => {
  for (const name of ['nope', 'Open_External', 'OPEN_EXTERNAL', 'open_external ', 'plugin', '', 'open_external\n', 'a\nb']) {
    assert.equal(await app.reject(name, {}), `Command ${name} not found`, name);
  }
});

appTest('a name with a NUL byte is quoted whole in the refusal', async () => {
  const name = 'detect_install_target\u0000x';
  assert.equal(await app.reject(name, {}), `Command ${name} not found`);
});

appTest('line breaks in the arguments reach the command as they were sent', async () => {
  assert.equal(
    await app.reject('set_unread_badge', { count: '\n}\n{' }),
    'invalid args `count` for command `set_unread_badge`: invalid type: string "\\n}\\n{", expected u32',
  );
  assert.equal(
    await app.reject('install_windows_update', { version: 'a\nb', 'x\ny': 1 }),
    'This installer is only available on Windows',
  );
});

appTest('a message that is not a name and arguments is refused, and the bridge goes on', async () => {
  const answers = await app.executeAsync(`
    const done = arguments[0];
    const port = window.webkit.messageHandlers.qel;
    Promise.all(['no line break', 'set_unread_badge\\n{"count":', 'set_unread_badge\\n{"count":3}'].map((m) => port.postMessage(m)))
      .then(done, (e) => done(['failed', String(e)]));
  `);
  assert.deepEqual(answers, ['emalformed command message', 'emalformed command message', 'onull']);
});

appTest('arguments nested deeper than the bridge reads are a malformed message, and the host lives on', async () => {
  const answers = await app.executeAsync(`
    const done = arguments[0];
    const port = window.webkit.messageHandlers.qel;
    const deep = 'set_unread_badge\\n{"count":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}';
    Promise.all([port.postMessage(deep), port.postMessage('set_unread_badge\\n{"count":3}')])
      .then(done, (e) => done(['failed', String(e)]));
  `);
  assert.deepEqual(answers, ['emalformed command message', 'onull']);
});

appTest('the page refuses a call over 24 MiB before posting it', async () => {
  const refused = await app.executeAsync(`
    const done = arguments[0];
    let settled = null;
    window.__QEL__.invoke('set_unread_badge', { count: 'x'.repeat(24 * 1024 * 1024) }).then(
      () => (settled = 'answered'),
      (e) => (settled = e),
    );
    // No answer of the host can come within these microtasks.
    Promise.resolve().then(() => Promise.resolve()).then(() => done(settled));
  `);
  assert.equal(refused, 'command message larger than 24 MiB');
  assert.equal(await app.reject('nope'), 'Command nope not found');
});

appTest('a message over 24 MiB is refused unread; large ones below it are answered in their order', async () => {
  // Started here and collected below, so that no driver call waits on the
  // messages' way through a busy machine.
  await app.execute(`
    const port = window.webkit.messageHandlers.qel;
    const order = [];
    const post = (message, tag) => port.postMessage(message).then((a) => { order.push(tag); return a.slice(0, 100); });
    const huge = 'set_unread_badge\\n{"count":"' + 'x'.repeat(25 * 1024 * 1024) + '"}';
    const large = 'install_windows_update\\n{"version":"1","pad":"' + 'x'.repeat(1024 * 1024) + '"}';
    window.__largeMessages = null;
    Promise.all([post(huge, 'huge'), post(large, 'large'), post('set_unread_badge\\n{"count":3}', 'small')])
      .then((a) => { window.__largeMessages = [a, order]; }, (e) => { window.__largeMessages = ['failed', String(e)]; });
  `);
  const answers = await waitFor(() => app.execute('return window.__largeMessages'), {
    timeoutMs: 120000,
    intervalMs: 250,
    what: 'the answers to the large messages',
  });
  assert.deepEqual(answers, [
    ['ecommand message larger than 24 MiB', 'eThis installer is only available on Windows', 'onull'],
    ['huge', 'large', 'small'],
  ]);
});

appTest('a badge count outside unsigned 32 bits or of another type is an argument error', async () => {
  for (const count of [-1, 4294967296, 1.5, '3', null, true, [1]]) {
    const text = await app.reject('set_unread_badge', { count });
    assert.match(
      text,
      /^invalid args `count` for command `set_unread_badge`: .+/,
      `count ${JSON.stringify(count)} gave: ${text}`,
    );
  }
  assert.equal(
    await app.reject('set_unread_badge', {}),
    'invalid args `count` for command `set_unread_badge`: command set_unread_badge missing required key count',
  );
});

appTest('attachment bytes above 255 are an argument error', async () => {
  for (const data of [[256], [0, 1, -1], 'AAEC', [1.5]]) {
    const text = await app.reject('save_support_attachment', { name: 'a.txt', data });
    assert.match(text, /^invalid args `data` for command `save_support_attachment`: .+/, JSON.stringify(data));
  }
  assert.match(
    await app.reject('save_support_attachment', { data: [1] }),
    /^invalid args `name` for command `save_support_attachment`: command save_support_attachment missing required key name$/,
  );
});

appTest('open_external names the missing url', async () => {
  assert.equal(
    await app.reject('open_external', {}),
    'invalid args `url` for command `open_external`: command open_external missing required key url',
  );
  assert.match(await app.reject('open_external', { url: 7 }), /^invalid args `url` for command `open_external`: .+/);
});

appTest('the platform-only commands answer their fixed sentences', async () => {
  assert.equal(
    await app.reject('install_windows_update', {}),
    'invalid args `version` for command `install_windows_update`: command install_windows_update missing required key version',
  );
  assert.match(await app.reject('install_windows_update', { version: 3 }), /^invalid args `version`/);
  for (const version of ['', '26.10.38', 'anything at all']) {
    assert.equal(await app.reject('install_windows_update', { version }), 'This installer is only available on Windows');
  }
  for (const args of [{}, { extra: 1, count: 'x' }]) {
    assert.equal(await app.reject('start_driver_repair', args), 'VPN driver repair is only available on Windows');
  }
});

appTest('calls made together each get their own answer', async () => {
  const answers = await app.executeAsync(`
    const done = arguments[0];
    const q = window.__QEL__;
    const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
    Promise.all([
      settle(q.invoke('start_driver_repair', {})),
      settle(q.invoke('install_windows_update', { version: '1' })),
      settle(q.invoke('nope', {})),
      settle(q.invoke('detect_install_target', { ignored: true })),
      settle(q.invoke('set_unread_badge', { count: -1 })),
    ]).then(done);
  `);
  assert.deepEqual(answers.slice(0, 3), [
    ['err', 'VPN driver repair is only available on Windows'],
    ['err', 'This installer is only available on Windows'],
    ['err', 'Command nope not found'],
  ]);
  assert.equal(answers[3][0], 'ok');
  assert.equal(answers[3][1].arch, 'x86_64');
  assert.equal(answers[4][0], 'err');
  assert.match(answers[4][1], /^invalid args `count`/);
});
