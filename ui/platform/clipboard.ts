// The page may write text to the clipboard, never read it.
import { invoke } from './core';

export async function writeText(text: string): Promise<void> {
  await invoke<null>('plugin:clipboard-manager|write_text', { text });
}
