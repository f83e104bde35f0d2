// A failure the user meets, reported as the app's own dialog: titled with
// the product's name in the current theme (not the engine's dialog with the
// page's address), closed with Enter, and holding the action until it is
// closed. A screenshot of the dialog is kept in tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { appTest, launchApp } from './lib/app.mjs';
import { useSimulator } from './lib/sim.mjs';
import { ENGLISH, Screen, shown, text } from './lib/ui.mjs';
import { sleep, waitFor } from './lib/paths.mjs';

const CONTROL = '127.0.0.1:9852';
const ctl = useSimulator({ control: CONTROL });


/** The engine's own prompt, if one is open (the driver answers "no such alert" otherwise). */
async function nativePrompt(app) {
  try {
    return await app.session.cmd('GET', '/alert/text');
  } catch {
    return null;
  }
}

appTest('a failed connect shows the app\'s own alert, titled "Qelnet Lumo", closed with Enter', async () => {
  const app = await launchApp({ name: 'alerts', env: ENGLISH });
  const screen = new Screen(app);
  await waitFor(() => shown(app, '.sidebar-btn[data-nav="servers"]'), { timeoutMs: 15000, what: 'the servers to load' });
  await sleep(600); // a panel that opens by itself at start-up has slid in
  if (!(await shown(app, '.slide-panel .servers-panel'))) await screen.click(await screen.waitCss('.sidebar-btn[data-nav="servers"]'));
  await waitFor(() => shown(app, '.slide-panel .sp-row'), { what: 'the server rows' });
  await sleep(500);

  await ctl.fail({ path: '/api/connect', status: 500, error: 'tunnel refused' });
  const [row] = await screen.findAll('css selector', '.slide-panel .sp-row .sp-select');
  await screen.click(row);
  await waitFor(() => shown(app, '.app-dialog'), { timeoutMs: 15000, what: 'the alert' });

  const dialog = await app.execute(`
    const d = document.querySelector('.app-dialog');
    return {
      role: d.getAttribute('role'),
      title: document.getElementById(d.getAttribute('aria-labelledby')).textContent,
      text: d.querySelector('.app-dialog-text').textContent,
      focused: d.contains(document.activeElement),
    };`);
  assert.equal(dialog.role, 'alertdialog');
  assert.equal(dialog.title, 'Qelnet Lumo');
  assert.equal(dialog.text, text('servers.connectFailed', { msg: 'tunnel refused' }));
  assert.equal(dialog.focused, true);
  assert.equal(await nativePrompt(app), null, 'the engine showed its own dialog');
  // The connect is not over until the alert is closed: its row is still busy.
  assert.equal(await shown(app, '.slide-panel .sp-row.sp-connecting'), true);
  await app.screenshot('alerts-connect-failed');

  const [ok] = await screen.findAll('css selector', '.app-dialog-ok');
  await app.session.cmd('POST', `/element/${ok}/value`, { text: '\uE007' });
  await waitFor(async () => !(await shown(app, '.app-dialog')), { what: 'Enter to close the alert' });
  await waitFor(async () => !(await shown(app, '.slide-panel .sp-row.sp-connecting')), { what: 'the row to be idle again' });
  assert.equal(await shown(app, '.slide-panel .servers-panel'), true, 'the panel stays open after a failed connect');
  await app.close();
});
