// A failed change the user started, reported in the app's alert dialog.

import { translate } from '../../i18n';
import { alertDialog, failureMessage } from '../../lib/alerts';

/**
 * The alert "Failed: {msg}" (or another key that carries `{msg}`) for
 * `error`; settles when the user has closed it.
 */
export function alertFailed(error: unknown, key = 'common.failed'): Promise<void> {
  return alertDialog(translate(key, { msg: failureMessage(error) }));
}
