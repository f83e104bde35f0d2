// The settings: the categories and their pages, the capture mode switch and
// its verification through the status, the network protections with their
// banners in the home view, and the account's subscription and logout, all
// against the daemon simulator. Every page is photographed in a dark and a
// light theme into the test artefacts.
import assert from 'node:assert/strict';
import { appTest, launchApp } from './lib/app.mjs';
import { useSimulator } from './lib/sim.mjs';
import { Screen, shown, text, webStorage } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9852';
const CATEGORIES = [
  ['account', 'settings.account.title'],
  ['appearance', 'settings.appearance.title'],
  ['network', 'settings.network.title'],
  ['routing', 'settings.routing.title'],
  ['ad-blocking', 'adBlocking.title'],
  ['remote', 'settings.remote.title'],
  ['about', 'settings.about.title'],
];

const ctl = useSimulator({ control: CONTROL });


const posts = async (path) => (await ctl.requests()).filter((r) => r.method === 'POST' && r.path.split('?')[0] === path);

/** The text of the app's alert dialog, once one is open. */
function alertText(app, timeoutMs = 10000) {
  return waitFor(() => app.execute('return document.querySelector(".app-dialog-text")?.textContent ?? null'), {
    timeoutMs,
    what: 'an alert',
  });
}

const alertOpen = (app) => app.execute('return !!document.querySelector(".app-dialog")');

const acceptAlert = (app) => app.execute('document.querySelector(".app-dialog-ok").click(); return true;');

async function openSettings(app, screen) {
  if (!(await shown(app, '.slide-panel .settings-view'))) {
    await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`));
  }
  await waitFor(() => shown(app, '.slide-panel .settings-view .navigation-list'), { timeoutMs: 10000, what: 'the categories' });
}

async function closePanel(app) {
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await waitFor(async () => !(await shown(app, '.slide-panel .settings-view')), { what: 'the panel to close' });
}

async function openCategory(app, screen, id) {
  await openSettings(app, screen);
  await screen.click(await screen.waitCss(`.navigation-card[data-category="${id}"]`));
  await waitFor(() => shown(app, `.settings-page[data-category="${id}"]`), { what: `the ${id} page` });
}

/** Clicks the switch named `label` (its input is hidden behind the slider). */
const clickSwitch = (app, label) =>
  app.execute('document.querySelector(`.settings-page input[aria-label="${arguments[0]}"]`).click(); return true;', label);

const switchState = (app, label) =>
  app.execute(
    'const i = document.querySelector(`.settings-page input[aria-label="${arguments[0]}"]`); return i ? { checked: i.checked, disabled: i.disabled } : null;',
    label,
  );

const captureShown = (app) => app.execute('return document.querySelector(".capture-pane .sel-toggle")?.textContent.trim() ?? null');

async function chooseCapture(app, screen, label) {
  await waitFor(() => app.execute('const b = document.querySelector(".capture-pane .sel-toggle"); if (!b || b.disabled) return false; b.click(); return true;'), {
    what: 'the capture choice',
  });
  const option = await waitFor(
    () => app.execute('return [...document.querySelectorAll(".capture-pane .sel-item")].some((b) => b.textContent.trim() === arguments[0])', label),
    { what: `the option ${label}` },
  );
  assert.ok(option);
  await app.execute('[...document.querySelectorAll(".capture-pane .sel-item")].find((b) => b.textContent.trim() === arguments[0]).click(); return true;', label);
}

async function connected() {
  const servers = (await (await fetch(`http://127.0.0.1:9847/api/servers`)).json()).servers;
  const id = servers.find((s) => !s.is_home_node).id;
  await ctl.state({ connected: true, server_id: id });
}

async function pickTheme(app, screen, label) {
  await openCategory(app, screen, 'appearance');
  await app.execute('[...document.querySelectorAll(".theme-card")].find((c) => c.textContent.includes(arguments[0])).click(); return true;', label);
  await screen.click(await screen.waitCss('.settings-page-header .back-button'));
}

appTest('seven categories in order, each page with a back button, photographed in a dark and a light theme', async () => {
  await connected();
  const app = await launchApp({ name: 'settings-pages' });
  const screen = new Screen(app);
  await openSettings(app, screen);

  const cards = await app.execute(
    'return [...document.querySelectorAll(".navigation-card")].map((c) => [c.dataset.category, c.querySelector(".navigation-card-title").textContent.trim()])',
  );
  assert.deepEqual(cards, CATEGORIES.map(([id, key]) => [id, text(key)]));
  assert.equal(await app.execute('return document.querySelector(".navigation-list").getAttribute("aria-label")'), text('settings.categoriesAria'));

  for (const [theme, scheme] of [['Midnight', 'dark'], ['Daylight', 'light']]) {
    await pickTheme(app, screen, theme);
    await app.screenshot(`settings-${scheme}-overview`);
    for (const [id, key] of CATEGORIES) {
      await openCategory(app, screen, id);
      assert.equal(await app.execute('return document.querySelector(".settings-page-header h3").textContent.trim()'), text(key));
      assert.equal(await app.execute('return document.activeElement?.classList.contains("back-button") ?? false'), true);
      await sleep(200);
      await app.screenshot(`settings-${scheme}-${id}`);
      await screen.click(await screen.waitCss('.settings-page-header .back-button'));
      await waitFor(() => shown(app, '.navigation-list'), { what: 'the overview again' });
      assert.equal(await app.execute('return document.activeElement?.dataset.category ?? null'), id);
    }
  }

  // A new opening starts on the overview.
  await openCategory(app, screen, 'network');
  await closePanel(app);
  await openSettings(app, screen);
  assert.equal(await shown(app, '.settings-page'), false);

  // About: the daemon's version and platform, and the desktop program's.
  await openCategory(app, screen, 'about');
  const rows = await waitFor(
    async () => {
      const r = await app.execute(
        'return [...document.querySelectorAll(".about-row")].map((r) => [...r.children].map((c) => c.textContent.trim()))',
      );
      return r.length === 3 && r;
    },
    { what: 'the about rows' },
  );
  assert.deepEqual(rows.slice(0, 2), [['qeld', '3.14.2'], [text('about.platform'), 'Debian GNU/Linux 13 (trixie) x86_64']]);
  assert.equal(rows[2][0], text('about.desktopApp'));
  assert.match(rows[2][1], /^\d+\.\d+\.\d+/);
  await app.close();
});

appTest('a TUN to TPROXY switch whose change never answers is confirmed by the status reads', async () => {
  await connected();
  await ctl.state({ capture_mode: 'tun', capture_pref: 'tun', tun_enabled: true, tproxy_works: true, capture_downgraded: false });
  const app = await launchApp({ name: 'settings-capture' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'network');
  await waitFor(async () => (await captureShown(app)) === 'TUN', { what: 'TUN shown' });

  await ctl.hold({ path: '/api/capture' });
  await ctl.clearRequests();
  const started = Date.now();
  await chooseCapture(app, screen, 'TPROXY');
  await waitFor(() => shown(app, '.capture-progress'), { what: 'the switching progress' });
  assert.equal(
    await app.execute('return document.querySelector(".capture-progress").textContent.trim()'),
    text('capture.switching', { mode: 'TPROXY' }),
  );
  assert.equal(await app.execute('return document.querySelector(".capture-pane .sel-toggle").disabled'), true);
  // The daemon has switched, but its answer never comes: after the change's
  // 60 s the status reads confirm it, and no failure is shown.
  await waitFor(async () => !(await shown(app, '.capture-progress')), { timeoutMs: 90000, intervalMs: 500, what: 'the switch to end' });
  const took = Date.now() - started;
  assert.ok(took >= 59000, `the switch ended after ${took} ms, before the change's timeout`);
  assert.equal(await alertOpen(app), false);
  assert.equal(await captureShown(app), 'TPROXY');
  const log = await ctl.requests();
  assert.equal(log.filter((r) => r.method === 'POST' && r.path === '/api/capture').length, 1);
  // The settings stayed up: no unreachable screen while the change held the connection.
  assert.equal(await shown(app, '.settings-page[data-category="network"]'), true);
  await app.close();
});

appTest('a fallback from TPROXY shows its banner in the home view until dismissed', async () => {
  await connected();
  await ctl.state({ capture_mode: 'tun', capture_pref: 'tun', tun_enabled: true, tproxy_works: false, capture_downgraded: false });
  const app = await launchApp({ name: 'settings-fallback' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'network');
  await chooseCapture(app, screen, 'TPROXY');
  await waitFor(async () => !(await shown(app, '.capture-progress')), { timeoutMs: 20000, what: 'the switch to end' });
  assert.equal(await alertOpen(app), false);
  assert.equal(await captureShown(app), 'TUN');
  await closePanel(app);
  await waitFor(() => shown(app, '.capture-banner'), { what: 'the fallback banner' });
  assert.equal(
    await app.execute('return document.querySelector(".capture-banner").textContent.replace(/\\s+/g, " ").trim()'),
    `${text('capture.fallback')} ${text('capture.dismiss')}`,
  );
  await app.screenshot('settings-capture-fallback-banner');
  await screen.click(await screen.waitCss('.capture-banner .dismiss'));
  await waitFor(async () => !(await shown(app, '.capture-banner')), { what: 'the banner to go' });
  await waitFor(async () => (await posts('/api/capture/dismiss-notice')).length === 1, { what: 'the dismissal sent' });
  // The daemon agrees: the next polls keep it away.
  await sleep(6000);
  assert.equal(await shown(app, '.capture-banner'), false);
  await ctl.state({ tproxy_works: true });
  await app.close();
});

appTest('a refused kill switch snaps back; a blocking one offers to restore the Internet', async () => {
  await connected();
  await ctl.state({ kill_switch_enabled: false });
  const app = await launchApp({ name: 'settings-kill-switch' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'network');
  const label = text('killSwitch.title');
  await waitFor(async () => (await switchState(app, label))?.checked === false, { what: 'the kill switch off' });

  await ctl.fail({ path: '/api/kill-switch', status: 400, error: 'The kill switch needs a captured session', code: 'refused' });
  await clickSwitch(app, label);
  assert.equal(await alertText(app), text('common.failed', { msg: 'The kill switch needs a captured session' }));
  await acceptAlert(app);
  await waitFor(async () => (await switchState(app, label))?.checked === false, { what: 'the switch back off' });
  await sleep(500);
  assert.equal((await switchState(app, label)).checked, false);

  // Accepted: it stays on; then the session fails and the Internet is blocked.
  await clickSwitch(app, label);
  await waitFor(async () => (await posts('/api/kill-switch')).some((r) => r.body?.enabled === true), { what: 'the change sent' });
  await waitFor(async () => (await switchState(app, label))?.checked === true, { what: 'the switch on' });
  await ctl.state({ session_lost: true });
  await closePanel(app);
  await waitFor(() => shown(app, '.kill-switch-banner'), { timeoutMs: 12000, what: 'the blocking banner' });
  await app.screenshot('settings-kill-switch-banner');
  await screen.clickButton(text('killSwitch.restore'));
  await waitFor(async () => !(await shown(app, '.kill-switch-banner')), { timeoutMs: 12000, what: 'the banner to go' });
  assert.ok((await posts('/api/disconnect')).length >= 1);
  await ctl.state({ kill_switch_enabled: false });
  await app.close();
});

appTest('DNS and clock warnings stand in the home view and in the network page', async () => {
  await connected();
  await ctl.state({ tun_enabled: true, dns: { enabled: true, apply_fails: true }, clock: { offset_seconds: -120, drift: 0 } });
  const app = await launchApp({ name: 'settings-warnings' });
  const screen = new Screen(app);
  await waitFor(() => shown(app, '.dns-warning'), { timeoutMs: 15000, what: 'the DNS warning' });
  assert.equal(await app.execute('return document.querySelector(".dns-warning").textContent.trim()'), text('dns.warningInactive'));
  await waitFor(() => shown(app, '.clock-status.clock-warning'), { what: 'the clock warning' });
  assert.ok((await screen.pageText()).includes(text('clock.ahead', { seconds: 120 })));
  await app.screenshot('settings-warning-banners');

  await openCategory(app, screen, 'network');
  await screen.waitText(text('dns.applyFailed'));
  const dns = text('dns.title');
  await clickSwitch(app, dns);
  await waitFor(async () => (await switchState(app, dns))?.checked === false, { what: 'DNS protection off' });
  await closePanel(app);
  await waitFor(
    async () => (await app.execute('return document.querySelector(".dns-warning")?.textContent.trim() ?? ""')) === text('dns.warningOff'),
    { what: 'the warning that protection is off' },
  );

  // The clock is set right: the next status clears the warning.
  await ctl.state({ clock: { offset_seconds: 1 } });
  await waitFor(async () => !(await shown(app, '.clock-status.clock-warning')), { timeoutMs: 12000, what: 'the clock warning to go' });
  await ctl.state({ dns: { enabled: true, apply_fails: false } });
  await app.close();
});

appTest('LAN proxy and home node load when shown and show what the daemon reports', async () => {
  await connected();
  await ctl.state({ lan_proxy: { enabled: true, http: false }, home: { enabled: false, outcome: 'ipv6_only', fails: false } });
  const app = await launchApp({ name: 'settings-exposed' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'network');
  const lan = text('lanproxy.title');
  await waitFor(async () => (await switchState(app, lan))?.checked === true, { what: 'the LAN proxy loaded on' });
  await screen.waitText(text('lanproxy.addrs', { socks: '192.168.1.23:1080', http: '—' }));

  const home = text('homeserver.title');
  assert.deepEqual(await switchState(app, home), { checked: false, disabled: false });
  await clickSwitch(app, home);
  await screen.waitText(text('homeserver.reachablePending'));
  await ctl.bumpRevision();
  await waitFor(async () => (await screen.pageText()).includes(text('homeserver.reachableIpv6Only')), {
    timeoutMs: 15000,
    what: 'the reachability result',
  });
  await app.close();
});

appTest('the subscription update names the service refusals, and logout needs two presses within 5 s', async () => {
  const app = await launchApp({ name: 'settings-account' });
  const screen = new Screen(app);
  await openCategory(app, screen, 'account');
  const field = await screen.waitCss('.subscription-pane input.sub-url');
  assert.equal(await app.execute('return document.querySelector(".sub-url").type'), 'password');
  const stored = await waitFor(async () => (await screen.value(field)) || null, { what: 'the stored URL in the field' });

  const url = 'https://sub.example/s/e2e-secret-token';
  await screen.type(field, url);
  for (const [refusal, key] of [['rate_limited', 'sub.rateLimited'], ['too_many_devices', 'sub.tooManyDevices']]) {
    await ctl.state({ subscription_refusal: refusal });
    await screen.clickButton(text('sub.update'));
    await waitFor(
      async () => (await app.execute('return document.querySelector(".sub-error")?.textContent.trim() ?? ""')) === text(key),
      { what: `the ${refusal} text` },
    );
  }
  await app.screenshot('settings-subscription-refused');
  await ctl.state({ subscription_refusal: null });
  const rows = await webStorage(app);
  assert.ok(!JSON.stringify(rows).includes('e2e-secret-token'), 'the URL stays out of web storage');
  assert.ok(!(await app.execute('return document.title')).includes('e2e-secret'));
  assert.notEqual(stored, '');

  // Logout: one press arms it for 5 s and sends nothing.
  await ctl.clearRequests();
  await screen.clickButton(text('sub.logout'));
  await screen.waitButton(text('sub.logoutConfirm'));
  await sleep(5500);
  await screen.waitButton(text('sub.logout'));
  assert.equal((await posts('/api/logout')).length, 0);
  await screen.clickButton(text('sub.logout'));
  await screen.clickButton(text('sub.logoutConfirm'));
  await waitFor(async () => (await posts('/api/logout')).length === 1, { what: 'the logout sent' });
  await waitFor(async () => !(await shown(app, '.sub-logout')), { timeoutMs: 12000, what: 'the logout row to go' });
  await screen.waitText(text('account.noSub'));

  // A successful update opens the servers panel.
  await screen.type(await screen.waitCss('.sub-url'), url);
  await screen.clickButton(text('sub.update'));
  await waitFor(() => shown(app, '.slide-panel .servers-panel'), { timeoutMs: 15000, what: 'the servers panel' });
  await app.close();
});
