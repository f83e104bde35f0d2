// What a setting control shows: the daemon's value from its store, except
// while a change the user started runs, when it shows the user's choice.
// When the change ends, accepted or refused, it shows the store again, so a
// refused change snaps back even when the reloaded value did not change.

export class FollowedValue<T> {
  /** The user's choice while a change runs; null otherwise. */
  #choice = $state<{ value: T } | null>(null);
  #runs = 0;
  readonly #stored: () => T;

  constructor(stored: () => T) {
    this.#stored = stored;
  }

  /** The value to show. */
  get shown(): T {
    return this.#choice !== null ? this.#choice.value : this.#stored();
  }

  /** A change runs. */
  get busy(): boolean {
    return this.#choice !== null;
  }

  /**
   * Shows `value` while `change` runs (it sends the change and reloads the
   * store). A change that fails is logged; reporting it is `change`'s own
   * work. When the last change running ends, the store's value shows again.
   */
  async change(value: T, change: (value: T) => unknown): Promise<void> {
    this.#choice = { value };
    this.#runs += 1;
    try {
      await change(value);
    } catch (e) {
      console.warn('setting change failed', e);
    } finally {
      this.#runs -= 1;
      if (this.#runs === 0) this.#choice = null;
    }
  }
}
