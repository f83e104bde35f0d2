// A failed change the user started, reported in the page's alert dialog.

import { translate } from '../../i18n';
import { failureMessage, showAlert } from '../../lib/alerts';

/** The alert "Failed: {msg}" (or another key that carries `{msg}`) for `error`. */
export function alertFailed(error: unknown, key = 'common.failed'): void {
  showAlert(translate(key, { msg: failureMessage(error) }));
}
