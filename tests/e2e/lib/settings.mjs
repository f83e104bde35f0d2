// Finding one's way in the settings panel: opening it and one of its pages.
import { shown as visible, text } from './ui.mjs';
import { waitFor } from './paths.mjs';

export async function openSettings(app, screen) {
  const shown = () => visible(app, '.slide-panel .settings-view .navigation-list, .slide-panel .settings-page');
  // A click made while the program is still choosing its first panel can be
  // undone by that choice: click again until the settings stay.
  let clicked = 0;
  await waitFor(
    async () => {
      if (await shown()) return true;
      if (Date.now() - clicked > 2500) {
        clicked = Date.now();
        await screen.click(await screen.waitCss(`.sidebar-btn[title="${text('nav.settings')}"]`, 15000));
      }
      return false;
    },
    { timeoutMs: 20000, what: 'the settings' },
  );
}

/** Opens the settings page of category `id` ("remote", "routing", ...). */
export async function openCategory(app, screen, id) {
  await openSettings(app, screen);
  if (await visible(app, `.settings-page[data-category="${id}"]`)) return;
  if (await visible(app, '.settings-page')) await screen.click(await screen.waitCss('.settings-page-header .back-button'));
  await screen.click(await screen.waitCss(`.navigation-card[data-category="${id}"]`));
  await waitFor(() => visible(app, `.settings-page[data-category="${id}"]`), { what: `the ${id} page` });
}

/** The text of the app's alert dialog once one is open. */
export function alertText(app, timeoutMs = 10000) {
  return waitFor(() => app.execute('return document.querySelector(".app-dialog-text")?.textContent ?? null'), {
    timeoutMs,
    what: 'an alert',
  });
}
