// Window and process actions of the frame.

import { getVersion } from '../../platform/app';
import { exit } from '../../platform/process';
import { getCurrentWindow } from '../../platform/window';

/** The desktop program's own version. */
export function appVersion(): Promise<string> {
  return getVersion();
}

export function minimizeWindow(): void {
  getCurrentWindow().minimize().catch(() => undefined);
}

export function startWindowDrag(): void {
  getCurrentWindow().startDragging().catch(() => undefined);
}

/** Ends the program; closing the window leaves nothing behind in the tray. */
export function exitApp(): Promise<void> {
  return exit(0);
}

/** Brings the window to the front: shown, out of the minimised state, focused. */
export async function showMainWindow(): Promise<void> {
  const win = getCurrentWindow();
  await win.show();
  await win.unminimize();
  await win.setFocus();
}
