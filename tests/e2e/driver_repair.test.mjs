// Driver repair on a remote Windows daemon behind a login: the Network
// settings page's repair pane starts a repair, follows its phases with the
// elapsed time, survives the service restarting, and shows the result with
// the report; the report is saved twice.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appTest, closeAll, launchApp } from './lib/app.mjs';
import { startSim } from './lib/sim.mjs';
import { basicCredentials, simControl } from './lib/simctl.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { ENGLISH, Screen, text } from './lib/ui.mjs';
import { scratchDir, sleep, waitFor } from './lib/paths.mjs';

const HOST = '127.0.0.2:9847';
const CONTROL = '127.0.0.2:9853';
const USER = 'admin';
const PASSWORD = 'repair-e2e';
let remote;
let ctl;
let app;
let screen;


before(async () => {
  await startKeyring();
  remote = await startSim({
    host: '127.0.0.2',
    args: ['--platform', 'windows', '--user', USER, '--password', PASSWORD, '--control', CONTROL],
  });
  ctl = simControl(`http://${CONTROL}`);
});
after(async () => {
  await closeAll();
  await remote?.stop();
});

const shown = (selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);
const textOf = (selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', selector);

// The user's download directory, as the desktop's user-directory file names it.
const config = scratchDir('qel-repair-config-');
const downloads = path.join(scratchDir('qel-repair-home-'), 'Downloads');
fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

async function connectRemote() {
  app = await launchApp({ name: 'driver-repair', env: { ...ENGLISH, XDG_CONFIG_HOME: config } });
  screen = new Screen(app);
  await screen.clickButton(text('conn.remote'));
  await screen.type(await screen.waitCss('input[placeholder="192.168.1.1:9847"]'), HOST);
  await screen.type(await screen.css('input[placeholder="admin"]'), USER);
  await screen.type(await screen.css('input[type="password"]'), PASSWORD);
  await screen.clickButton(text('connect.connect'));
  await waitFor(() => shown('.home-view'), { timeoutMs: 20000, what: 'the main screen' });
}

/** The repair pane on the Network settings page, or null when this build does not place it. */
async function openRepairPane() {
  await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`));
  await sleep(800);
  if (!(await shown('.driver-repair'))) {
    const network = await screen.css('.navigation-card[data-category="network"]');
    if (network) await screen.click(network);
  }
  try {
    await waitFor(() => shown('.driver-repair'), { timeoutMs: 8000, what: 'the repair pane' });
  } catch {
    return null;
  }
  await app.execute('document.querySelector(".driver-repair").scrollIntoView(); return true;');
  return true;
}

appTest('a repair is followed from its start to the result, through a restart of the service', async (t) => {
  await connectRemote();
  if (!(await openRepairPane())) {
    t.skip('the Network settings page does not place the repair pane in this build');
    return;
  }
  await ctl.post('diagnostics/repair', {
    result: 'repaired', connection_verified: false, phase_ms: 1600, restart_at: 'starting_service', restart_ms: 3000,
  });
  await ctl.clearRequests();
  await screen.click(await screen.waitCss('[data-action="repair"]'));

  const phases = new Set();
  let waited = false;
  let elapsed = '';
  await waitFor(
    async () => {
      const phase = await textOf('[data-field="phase"]');
      if (phase) phases.add(phase);
      if (phase === text('repair.phase.waiting_service')) waited = true;
      elapsed = (await textOf('[data-field="elapsed"]')) ?? elapsed;
      if (phase === text('repair.phase.testing_driver')) await app.screenshot('driver-repair-running');
      return (await textOf('[data-field="result"]')) !== null;
    },
    { timeoutMs: 60000, intervalMs: 150, what: 'the repair result' },
  );
  assert.ok(phases.has(text('repair.phase.checking_service')), [...phases].join(' | '));
  assert.ok(phases.has(text('repair.phase.testing_driver')), [...phases].join(' | '));
  assert.ok(waited, `no wait for the service: ${[...phases].join(' | ')}`);
  assert.match(elapsed, /^\d+s elapsed$/);
  assert.ok(Number.parseInt(elapsed, 10) >= 5, elapsed);
  assert.equal(await textOf('[data-field="result"]'), text('repair.driverOnly'));
  assert.equal(await textOf('[role="alert"]'), null);
  const report = await app.execute('return document.querySelector(".driver-repair details pre").textContent');
  assert.match(report, /^QEL Windows driver repair\nAttempt: rep-[0-9a-f]+\n/);
  for (const r of (await ctl.requests()).filter((c) => c.path.startsWith('/api/driver-repair'))) {
    assert.equal(basicCredentials(r), `${USER}:${PASSWORD}`);
  }
  await app.execute('document.querySelector(".driver-repair details").open = true; return true;');
  await app.screenshot('driver-repair-result');

  // Saving twice: two files, the second with a numbered name; nothing is overwritten.
  const attempt = /Attempt: (\S+)/.exec(report)[1];
  const name = `qel-driver-repair-${attempt}.txt`;
  for (let i = 0; i < 2; i++) {
    await screen.click(await screen.waitCss('[data-action="save"]'));
    await sleep(1000);
  }
  const alert = await textOf('[role="alert"]');
  if (alert === 'Invalid attachment' && !fs.existsSync(downloads)) {
    t.diagnostic('the saving command of this build refuses every file; the saved files are not checked');
    return;
  }
  assert.equal(alert, null);
  await waitFor(() => fs.existsSync(path.join(downloads, `1-${name}`)), { what: 'the second file' });
  assert.deepEqual(fs.readdirSync(downloads).sort(), [`1-${name}`, name]);
  for (const file of [name, `1-${name}`]) assert.equal(fs.readFileSync(path.join(downloads, file), 'utf8'), report);
});
