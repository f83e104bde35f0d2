// Desktop updates against the update-server stand-in over https: the
// AppImage update from the banner to the new process, every package the
// updater cannot verify refused with the old file kept, and a deb opened in
// the browser.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appTest, alive, closeAll, launchApp } from './lib/app.mjs';
import { appBinary, sleep, waitFor } from './lib/paths.mjs';
import { startSim } from './lib/sim.mjs';
import { makeStubTools } from './lib/stubs.mjs';
import { ENGLISH, Screen, shown, text } from './lib/ui.mjs';
import { makeAppImage, startUpdateStandin } from './lib/updates.mjs';
import { openCategory } from './lib/settings.mjs';

let sim;
let updates;

before(async () => {
  sim = await startSim();
  updates = await startUpdateStandin();
});
after(async () => {
  await closeAll();
  await sim?.stop();
  await updates?.stop();
});

const mode = (file) => fs.statSync(file).mode & 0o7777;

// Clicks the banner as a user does, once no slide panel covers it.
async function clickBanner(app, screen) {
  const banner = await screen.waitCss('.app-update-banner');
  await waitFor(
    async () => {
      await app.execute('const open = document.querySelector(".slide-panel.open .panel-close, .panel-close"); if (open && open.getClientRects().length) open.click(); return true;');
      try {
        await screen.click(banner);
        return true;
      } catch (error) {
        if (!/intercepted/.test(String(error))) throw error;
        await sleep(300);
        return false;
      }
    },
    { timeoutMs: 10000, what: 'the banner to be clickable' },
  );
}

async function bannerText(app) {
  return app.execute('const b = document.querySelector(".app-update-banner"); return b ? b.innerText.replace(/\\s+/g, " ").trim() : null;');
}

appTest('an AppImage updates from the banner and the new version starts in its place', async () => {
  const image = makeAppImage(appBinary, updates.pubkeyBase64);
  const app = await launchApp({ name: 'appimage-update', binary: image.file, env: { ...ENGLISH, ...image.env } });
  const screen = new Screen(app);
  const oldPid = app.pid;

  await waitFor(async () => (await bannerText(app)) === `${text('update.available', { version: '26.10.39' })} ${text('update.update')}`, {
    timeoutMs: 20000,
    what: 'the update banner',
  });
  await clickBanner(app, screen);

  const newPid = await waitFor(() => fs.existsSync(image.mark) && Number(fs.readFileSync(image.mark, 'utf8').trim()), {
    timeoutMs: 30000,
    what: 'the new version to start',
  });
  try {
    assert.notEqual(newPid, oldPid);
    await waitFor(() => !alive(oldPid), { what: 'the old version to end' });
    assert.deepEqual(fs.readFileSync(image.file), fs.readFileSync(updates.control.packagePath('stable')));
    assert.equal(mode(image.file), 0o755);
    assert.deepEqual(fs.readdirSync(image.dir).sort(), ['Qel.AppImage', 'started.pid']);
  } finally {
    if (alive(newPid)) process.kill(newPid, 'SIGKILL');
    await app.close().catch(() => undefined);
  }
});

appTest('a package the updater cannot verify is refused under the banner and the AppImage stays', async () => {
  const image = makeAppImage(appBinary, updates.pubkeyBase64);
  const original = fs.readFileSync(image.file);
  const app = await launchApp({ name: 'appimage-refused', binary: image.file, env: { ...ENGLISH, ...image.env } });
  const screen = new Screen(app);
  const cases = [
    ['none', {}, 'The update has no signature'],
    ['other-key', {}, 'The update is signed with another key'],
    ['other-bytes', {}, 'does not match the downloaded file'],
    ['bad-comment', {}, 'trusted comment does not verify'],
    ['good', { truncate: true }, 'failed'],
    ['good', { redirect_http: true }, 'not https'],
  ];
  try {
    for (const [signature, fault, error] of cases) {
      updates.control.signature({ mode: signature });
      updates.control.fault(fault);
      // A fresh page checks again at start.
      await app.session.cmd('POST', '/refresh', {});
      await app.waitForPage();
      await waitFor(async () => (await bannerText(app))?.endsWith(text('update.update')), { timeoutMs: 20000, what: 'the banner' });
      await clickBanner(app, screen);
      const shown = await waitFor(() => app.execute('return document.querySelector(".update-error")?.innerText ?? null'), {
        timeoutMs: 20000,
        what: `the refusal (${signature} ${JSON.stringify(fault)})`,
      });
      assert.ok(shown.includes(error), `${signature} ${JSON.stringify(fault)}: ${shown}`);
      assert.deepEqual(fs.readFileSync(image.file), original);
      assert.equal(mode(image.file), 0o755);
      assert.deepEqual(fs.readdirSync(image.dir), ['Qel.AppImage']);
      assert.ok(alive(app.pid));
      assert.equal(await bannerText(app).then((t) => t?.endsWith(text('update.update'))), true);
    }
  } finally {
    updates.control.reset();
    await app.close();
  }
});

appTest('a deb update opens the package in the browser', async () => {
  const stubs = makeStubTools({ dpkg: { exit: 0 }, 'xdg-open': {} });
  const app = await launchApp({
    name: 'deb-update',
    env: { ...ENGLISH, APPIMAGE: null, PATH: `${stubs.dir}:${process.env.PATH}` },
  });
  const screen = new Screen(app);
  await waitFor(async () => (await bannerText(app)) === `${text('update.available', { version: '26.10.39' })} ${text('update.download')}`, {
    timeoutMs: 20000,
    what: 'the update banner',
  });
  await clickBanner(app, screen);
  await waitFor(() => stubs.calls('xdg-open').length === 1, { what: 'the browser to open' });
  assert.deepEqual(stubs.calls('xdg-open'), [[`${updates.origin}/files/qel-desktop-26.10.39-x86_64.deb`]]);
  await sleep(200);
  await app.close();
});


async function openAbout(app, screen) {
  // The settings are opened again should the app's first-panel choice replace them.
  await openCategory(app, screen, 'about');
  await waitFor(() => shown(app, '.settings-page[data-category="about"] .update-pane'), { what: 'the update pane' });
}

const paneStatus = (app) => app.execute('return document.querySelector(".update-pane [role=status]")?.textContent.trim() ?? null');

appTest('an installation of unknown format says its updates are managed by the installation provider', async () => {
  const stubs = makeStubTools({ dpkg: { exit: 1 }, rpm: { exit: 1 } });
  const app = await launchApp({ name: 'unknown-format', env: { ...ENGLISH, APPIMAGE: null, PATH: `${stubs.dir}:${process.env.PATH}` } });
  const screen = new Screen(app);
  await openAbout(app, screen);
  assert.equal(await shown(app, '#update-channel'), false);
  await screen.click(await screen.waitCss('.update-pane .update-check'));
  await waitFor(async () => (await paneStatus(app)) === text('update.checkFailed', { msg: 'Updates are managed by your installation provider' }), {
    what: 'the refusal in the pane',
  });
  await app.close();
});

appTest('a channel change that the daemon refuses puts the drop-down back', async () => {
  const stubs = makeStubTools({ dpkg: { exit: 0 } });
  const app = await launchApp({ name: 'channel-refused', env: { ...ENGLISH, APPIMAGE: null, PATH: `${stubs.dir}:${process.env.PATH}` } });
  const screen = new Screen(app);
  await openAbout(app, screen);
  const select = await screen.waitCss('#update-channel');
  assert.equal(await screen.value(select), 'stable');
  await fetch(`${sim.url}/__sim/fail`, {
    method: 'POST',
    body: JSON.stringify({ path: '/api/update/channel', status: 409, error: 'The update channel is fixed on this machine' }),
  });
  await screen.click(await screen.waitCss('#update-channel option[value="beta"]'));
  await waitFor(async () => (await paneStatus(app)) === text('update.checkFailed', { msg: 'The update channel is fixed on this machine' }), {
    what: 'the refusal in the pane',
  });
  assert.equal(await screen.value(select), 'stable');
  await app.close();
});
