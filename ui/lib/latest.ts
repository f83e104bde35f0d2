// Late answers. A call that fetches something takes a ticket when it
// starts; when its answer comes, the ticket says whether it may still be
// applied: not when a call started later has already settled, not when the
// owner dropped every call in flight, and, for a guard with a scope (the
// daemon host), not when the scope has changed since the call started.

export interface Ticket {
  /** No call started later has settled, nothing was dropped since, and the scope is the same. */
  fresh(): boolean;
  /** Fresh, and no call has started since. */
  newest(): boolean;
  /**
   * Marks this call settled, so answers of calls started earlier are stale
   * from now on. Returns false, and marks nothing, when it is not fresh.
   */
  settle(): boolean;
}

export interface LateAnswerGuard {
  /** A ticket for a call starting now. */
  begin(): Ticket;
  /** Makes every call in flight stale. */
  drop(): void;
}

export function lateAnswerGuard(scope: () => string = () => ''): LateAnswerGuard {
  let started = 0;
  let settled = 0;
  let dropped = 0;
  return {
    begin() {
      const number = ++started;
      const at = scope();
      const fresh = () => number > dropped && number >= settled && scope() === at;
      return {
        fresh,
        newest: () => fresh() && number === started,
        settle() {
          if (!fresh()) return false;
          settled = number;
          return true;
        },
      };
    },
    drop() {
      dropped = started;
    },
  };
}

/**
 * A loader that applies only its newest settled answer: an answer is dropped
 * when a load started later has settled (succeeded or failed) before it.
 * Never rejects; an answer that `apply` cannot take changes nothing.
 */
export function latestOnly<T>(
  fetch: () => Promise<T>,
  apply: (value: T) => void,
  onError: (error: unknown) => void = () => undefined,
): () => Promise<void> {
  const guard = lateAnswerGuard();
  return async () => {
    const ticket = guard.begin();
    let value: T;
    try {
      value = await fetch();
    } catch (e) {
      if (ticket.settle()) onError(e);
      return;
    }
    if (!ticket.settle()) return;
    try {
      apply(value);
    } catch {
      // an answer of the wrong shape changes nothing
    }
  };
}
