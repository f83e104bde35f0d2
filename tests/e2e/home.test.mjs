// The main road: the app finds the daemon, shows the world map with the
// connect button, the user opens the servers list, picks a server and is
// connected; the title, the sidebar and the home view follow.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appTest, launchApp } from './lib/app.mjs';
import { useSimulator } from './lib/sim.mjs';
import { Screen, shown, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9851';
const ctl = useSimulator({ control: CONTROL });


async function openServersPanel(app, screen) {
  if (!(await shown(app, '.slide-panel .servers-panel'))) {
    await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.servers')}"]`));
  }
  await waitFor(() => shown(app, '.slide-panel .servers-panel .sp-row'), { timeoutMs: 10000, what: 'the server rows' });
  // Let the panel finish sliding in.
  await sleep(500);
}

appTest('pick a server in the list and get connected', async () => {
  const app = await launchApp({ name: 'home' });
  const screen = new Screen(app);

  // The home view: the map behind, the connect button in front.
  await waitFor(() => shown(app, '.home-view .map-layer canvas'), { timeoutMs: 15000, what: 'the map' });
  await waitFor(() => shown(app, '.connect-btn'), { what: 'the connect button' });
  assert.equal(await shown(app, '.status-overlay'), false);
  assert.equal(await shown(app, '.ip-pill'), false);

  await openServersPanel(app, screen);
  const rowCount = await app.execute('return document.querySelectorAll(".sp-row").length');
  assert.ok(rowCount > 5, `rows drawn: ${rowCount}`);

  // Every text style of the panel is among those warmed ahead of its first
  // opening; a style missing there costs a stall the first time.
  const warmed = JSON.parse(fs.readFileSync(new URL('../../ui/core/servers/textStyles.json', import.meta.url), 'utf8'));
  const unwarmed = await app.execute(
    `const body = getComputedStyle(document.body).fontFamily;
     const key = (cs) => cs.fontSize + ' ' + cs.fontWeight + (cs.fontVariantNumeric.includes('tabular-nums') ? ' tabular-nums' : '');
     const known = new Set(arguments[0].map(([size, weight, more]) => {
       const probe = document.createElement('span');
       probe.style.cssText = 'font-size:' + size + ';font-weight:' + weight + (more ? ';' + more : '');
       document.body.append(probe);
       const k = key(getComputedStyle(probe));
       probe.remove();
       return k;
     }));
     const missing = new Set();
     for (const el of document.querySelectorAll('.slide-panel, .slide-panel *')) {
       const cs = getComputedStyle(el);
       const hasText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '') || el.classList.contains('fi');
       if (hasText && cs.fontFamily === body && !known.has(key(cs))) missing.add(key(cs) + ' (' + el.className + ')');
     }
     return [...missing];`,
    warmed,
  );
  assert.deepEqual(unwarmed, []);

  // Search narrows the list as the user types.
  // A server well down the list: only the rows in view are drawn.
  await app.execute('document.querySelector(".panel-body").scrollTop = 2500; return true;');
  await sleep(300);
  const pick = await app.execute(`
    const body = document.querySelector('.panel-body').getBoundingClientRect();
    const row = [...document.querySelectorAll('.sp-row')].find((r) => r.getBoundingClientRect().top > body.top + 100);
    return { id: row.dataset.serverId, name: row.querySelector('.sp-name').textContent.trim() };
  `);
  assert.ok(rowCount < 100, `only the rows in view are drawn: ${rowCount}`);
  const search = await screen.waitCss('.sp-search input');
  await screen.type(search, pick.name);
  await waitFor(
    () => app.execute('return [...document.querySelectorAll(".sp-row .sp-name")].every((n) => n.textContent.includes(arguments[0]))', pick.name),
    { what: 'the list filtered by the search' },
  );
  await app.screenshot('home-servers-panel');

  await ctl.clearRequests();
  await screen.click(await screen.waitCss(`.sp-row[data-server-id="${pick.id}"] .sp-select`));

  // Connected: the panel closes, the title, live region and home view follow.
  const title = `Qelnet Lumo: ${pick.name}`;
  await waitFor(async () => (await app.execute('return document.title')) === title, {
    timeoutMs: 20000,
    what: `the title "${title}"`,
  });
  await waitFor(async () => !(await shown(app, '.slide-panel .servers-panel')), { what: 'the panel to close' });
  const connects = (await ctl.requests()).filter((r) => r.method === 'POST' && r.path === '/api/connect');
  assert.equal(connects.length, 1);
  const body = connects[0].body;
  assert.deepEqual(typeof body === 'string' ? JSON.parse(body) : body, { server_id: pick.id });

  await waitFor(() => shown(app, '.status-overlay'), { what: 'the status overlay' });
  assert.equal(await app.execute('return document.querySelector(".status-overlay .label").textContent.trim()'), pick.name);
  assert.equal(
    await app.execute('return document.querySelector(".connect-btn .btn-label").textContent.trim()'),
    text('connect.disconnect'),
  );
  await waitFor(() => shown(app, '.ip-pill'), { what: 'the address pill' });
  await waitFor(() => shown(app, '.ip-pill .usage-row'), { what: 'the usage line' });
  await waitFor(() => app.execute('return !!document.querySelector(".sidebar-status [data-indicator=capture]")'), {
    what: 'the capture indicator in the sidebar',
  });
  await waitFor(
    async () => (await app.execute('return document.querySelector("#app > [aria-live]")?.textContent ?? ""')).includes(
      text('a11y.connectedTo', { name: pick.name }),
    ),
    { what: 'the live region to announce the server' },
  );
  // Traffic is polled once a second while connected.
  await sleep(2500);
  const traffic = (await ctl.requests()).filter((r) => r.path === '/api/traffic').length;
  assert.ok(traffic >= 2, `traffic polls: ${traffic}`);
  await app.screenshot('home-connected');

  // The overlay's first row opens the whole list scrolled to the connected server.
  await app.execute('document.querySelector(".sidebar-btn[title=Servers]").click(); return true;');
  await screen.type(await screen.waitCss('.sp-search input'), '');
  await app.execute('document.querySelector(".panel-close").click(); return true;');
  await waitFor(async () => !(await shown(app, '.slide-panel .servers-panel')), { what: 'the panel to close' });
  await screen.click(await screen.waitCss('.status-overlay .row-clickable'));
  const IN_VIEW = `
    const row = document.querySelector('.sp-row.sp-active[data-server-id="' + arguments[0] + '"]');
    if (!row) return false;
    const body = document.querySelector('.panel-body').getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.top >= body.top && r.bottom <= body.bottom && document.querySelector('.panel-body').scrollTop > 0;
  `;
  await waitFor(() => app.execute(IN_VIEW, pick.id), { what: 'the connected row scrolled into view' });

  // Disconnect from the home view.
  await app.execute('document.querySelector(".panel-close")?.click(); return true;');
  await waitFor(async () => !(await shown(app, '.slide-panel .servers-panel')), { what: 'the panel to close' });
  await screen.click(await screen.waitCss('.connect-btn'));
  await waitFor(async () => (await app.execute('return document.title')) === `Qelnet Lumo: ${text('app.titleDisconnected')}`, {
    timeoutMs: 20000,
    what: 'the disconnected title',
  });
  await waitFor(async () => !(await shown(app, '.status-overlay')), { what: 'the overlay to go' });
  await waitFor(async () => !(await shown(app, '.ip-pill')), { what: 'the pill to go' });
  assert.equal(
    await app.execute('return document.querySelector(".connect-btn .btn-hint")?.textContent.trim() ?? null'),
    pick.name,
  );
  await app.close();
});

appTest('a returning user: the servers panel is laid out once ahead of its first opening, hidden', async () => {
  // A server used before: the app opens on the home view, no panel open.
  const first = (await (await fetch(`http://127.0.0.1:9847/api/servers`)).json()).servers[0].id;
  await fetch(`http://127.0.0.1:9847/__sim/state`, { method: 'POST', body: JSON.stringify({ last_server_id: first }) });
  const app = await launchApp({ name: 'home-returning' });
  // Rows and all, then it goes; nothing of it can be seen or reached. Watched
  // from the start, so that a slow start cannot hide it from the test.
  await app.execute(`
    window.__hiddenPanel = null;
    new MutationObserver(() => {
      const host = document.querySelector('.panel-prerender');
      const row = host?.querySelector('.sp-row');
      if (!row || window.__hiddenPanel) return;
      window.__hiddenPanel = { rows: host.querySelectorAll('.sp-row').length, visibility: getComputedStyle(row).visibility,
        focus: host.contains(document.activeElement), inert: host.inert, title: document.title };
    }).observe(document.documentElement, { childList: true, subtree: true });
    return true;`);
  await waitFor(() => shown(app, '.home-view .map-layer canvas'), { timeoutMs: 15000, what: 'the map' });
  const seen = await waitFor(() => app.execute('return window.__hiddenPanel'), { timeoutMs: 10000, what: 'the hidden panel' });
  assert.ok(seen.rows > 0);
  assert.equal(seen.visibility, 'hidden');
  assert.equal(seen.focus, false);
  assert.equal(seen.inert, true);
  assert.ok(!seen.title.includes(text('nav.servers')), `title while hidden: ${seen.title}`);
  await waitFor(() => app.execute("return !document.querySelector('.panel-prerender')"), { what: 'the hidden panel to go' });

  assert.equal(await shown(app, '.slide-panel'), false);
  await app.close();
});
