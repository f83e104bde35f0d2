// Handing things to the desktop: links to the browser (or mail, phone)
// program, files to the file manager.
import { invoke } from './core';

/** Opens an http, https, mailto or tel URL with the desktop's handler. */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>('plugin:opener|open_url', { url });
}

/** Shows files (absolute paths of existing files) in the file manager. */
export async function revealItemInDir(paths: string | readonly string[]): Promise<void> {
  await invoke<null>('plugin:opener|reveal_item_in_dir', { paths: typeof paths === 'string' ? [paths] : [...paths] });
}
