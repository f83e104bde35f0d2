// A native object that the page holds by resource id.
import { invoke } from './core';

export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  /** Lets go of the native object; the id is invalid afterwards. */
  async close(): Promise<void> {
    await invoke<null>('plugin:resources|close', { rid: this.#rid });
  }
}
