// The two ways a daemon call fails.

/** The request never got an answer. */
export class DaemonTransportError extends Error {
  readonly timedOut: boolean;

  constructor(timedOut: boolean) {
    super('Daemon unreachable');
    this.name = 'DaemonTransportError';
    this.timedOut = timedOut;
  }
}

/** The daemon answered with a status outside 200-299. */
export class DaemonApiError extends Error {
  readonly status: number;
  readonly code: string | null;

  constructor(message: string, status: number, code: string | null) {
    super(message);
    this.name = 'DaemonApiError';
    this.status = status;
    this.code = code;
  }
}
