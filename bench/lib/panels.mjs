// Opening and closing a slide panel from the sidebar, as the panel benchmarks
// do it over WebDriver (app.execute).
import { sleep, waitFor } from '../../tests/e2e/lib/paths.mjs';

/** Clicks the element `selector` in the page; false when there is none. */
export const click = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;', selector);

/**
 * The sidebar's `title` button opens a panel whose content shows once `shown`
 * (a page expression) is true and is gone with `view` (a selector); each
 * step then waits its `settle` ms.
 */
export function sidebarPanel(app, { title, shown, what, view, settle = { open: 600, close: 800 } }) {
  return {
    open: async () => {
      await click(app, `.sidebar-btn[title="${title}"]`);
      await waitFor(() => app.execute(`return ${shown}`), { what });
      await sleep(settle.open);
    },
    close: async () => {
      await click(app, '.panel-close');
      await waitFor(() => app.execute(`return !document.querySelector('${view}')`), { what: 'the panel to close' });
      await sleep(settle.close);
    },
  };
}
