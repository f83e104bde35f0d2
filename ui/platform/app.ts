// What the application is.
import { invoke } from './core';

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}

/** The version of the native shell around the page. */
export function getShellVersion(): Promise<string> {
  return invoke<string>('plugin:app|shell_version');
}
