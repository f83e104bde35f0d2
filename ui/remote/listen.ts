// Rules of the listen settings form that do not need the page: what a save
// sends, and when a save would leave the daemon open or lock this page out.

import type { MessageKey } from '../i18n/types';

export interface ListenForm {
  /** The chosen interface; empty for the local host only. */
  chosen: string;
  username: string;
  password: string;
  /** The user name the daemon holds (empty when it has none). */
  saved: string;
  /** This page controls the daemon from another machine. */
  remote: boolean;
}

export interface ListenChange {
  iface: string | null;
  username: string | null;
  password: string | null;
}

/** What a save sends: credentials only with an interface, and only when given. */
export function listenChange(form: ListenForm): ListenChange {
  const iface = form.chosen === '' ? null : form.chosen;
  if (iface === null) return { iface, username: null, password: null };
  const username = form.username.trim();
  return { iface, username: username === '' ? null : username, password: form.password === '' ? null : form.password };
}

/**
 * Why the form may not be saved as it stands, or null. The daemon never
 * listens on the network without a login, a password never goes without its
 * user name, and a page that controls the daemon remotely never renames its
 * own login without the password that goes with it.
 */
export function listenBlock(form: ListenForm): MessageKey | null {
  const change = listenChange(form);
  if (change.iface === null) return null;
  if (change.password !== null && change.username === null) return 'lan.needCredentials';
  if (form.saved === '' && (change.username === null || change.password === null)) return 'lan.needCredentials';
  if (form.remote && change.username !== null && change.username !== form.saved && change.password === null) {
    return 'lan.needPassword';
  }
  return null;
}

/** The form differs from what the daemon holds. */
export function listenChanged(form: ListenForm, current: string): boolean {
  return form.chosen !== current || form.username !== form.saved || form.password !== '';
}
