// How a network setting sends a change and shows the daemon's value after
// it. Every change ends with a reload of the store the control shows; a
// failure is reported in the page's alert dialog, before or after that
// reload as each setting has it.

import { alertFailed } from '../controls';

const quietly = async (reload: () => unknown): Promise<void> => {
  try {
    await reload();
  } catch {
    // a failed reload keeps the store as it was
  }
};

/**
 * Sends, then reloads. On failure the store is reloaded first, so the
 * control is back on the daemon's value when the alert comes up.
 */
export async function sendThenReload(send: () => Promise<unknown>, reload: () => unknown): Promise<void> {
  let failure: { error: unknown } | null = null;
  try {
    await send();
  } catch (e) {
    failure = { error: e };
  }
  await quietly(reload);
  if (failure) {
    const { error } = failure;
    // The control takes the reloaded value once this change has ended;
    // the alert follows that.
    setTimeout(() => alertFailed(error), 0);
  }
}

/** Sends; a failure is alerted at once; the store is reloaded afterwards in every case. */
export async function sendAlertThenReload(send: () => Promise<unknown>, reload: () => unknown): Promise<void> {
  try {
    await send();
  } catch (e) {
    alertFailed(e);
  }
  await quietly(reload);
}
