// The poller behind the driver-repair pane: starts a repair, reads its report
// once a second while it runs, tells a running repair from a finished one,
// rides out a daemon that is away for a while during the repair, and can fall
// back to local commands when the daemon cannot be reached. Every operation
// remembers the generation it began in; `start` and `reset` move it on, so a
// result that was overtaken changes nothing.

import { DaemonApiError, DaemonTransportError } from '../../core/daemon/errors';
import { isReport, type DriverRepairReport } from './report';

export interface DriverRepairState {
  report: DriverRepairReport | null;
  busy: boolean;
  error: string;
  waiting_for_service?: boolean;
  elapsed_seconds?: number;
}

export type RepairRequest = (method: 'GET' | 'POST') => Promise<unknown>;

export interface LocalRepairCommands {
  read: () => Promise<unknown>;
  start: () => Promise<unknown>;
}

export interface RepairClock {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const realClock: RepairClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export const repairTiming = {
  readEvery: 1_000,
  launchGrace: 30_000,
  serviceGrace: 360_000,
};

export function initialRepairState(): DriverRepairState {
  return { report: null, busy: false, error: '', waiting_for_service: false };
}

export function failureText(e: unknown): string {
  if (e instanceof Error) return e.message || String(e);
  return String(e);
}

function asReport(value: unknown): DriverRepairReport {
  if (!isReport(value)) throw new Error('The driver repair report could not be read');
  return value;
}

export class DriverRepairClient {
  state: DriverRepairState = initialRepairState();
  local: LocalRepairCommands | null;
  private generation = 0;
  private timer: unknown = null;
  private progressTimer: unknown = null;
  private launch: { previous: string; time: number } | null = null;
  private starting = false;
  private started = 0;

  constructor(
    private readonly request: RepairRequest,
    private readonly changed: (state: DriverRepairState) => void,
    local: LocalRepairCommands | null = null,
    private readonly clock: RepairClock = realClock,
  ) {
    this.local = local;
  }

  emit(): void {
    this.state.elapsed_seconds = this.started ? Math.max(0, Math.floor((this.clock.now() - this.started) / 1000)) : 0;
    this.changed({ ...this.state });
  }

  schedule(): void {
    this.cancelTimer();
    if (this.state.busy) {
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        void this.refresh();
      }, repairTiming.readEvery);
      if (this.progressTimer === null) this.progressTimer = this.clock.setInterval(() => this.emit(), repairTiming.readEvery);
    } else {
      this.stopProgress();
    }
  }

  reset(): void {
    this.generation += 1;
    this.cancelTimer();
    this.launch = null;
    this.stopProgress();
    this.starting = false;
    this.started = 0;
    this.state = initialRepairState();
    this.emit();
  }

  /** Follows a report the daemon gave: running or ended, and since when. */
  private take(report: DriverRepairReport): void {
    const now = this.clock.now();
    this.state.report = report;
    this.state.busy = report.status === 'running';
    if (this.state.busy && this.started === 0) this.started = now;
    if (!this.state.busy) this.started = 0;
  }

  async refresh(): Promise<void> {
    if (this.starting) return;
    const generation = this.generation;
    try {
      let value: unknown;
      try {
        value = await this.request('GET');
      } catch (e) {
        if (!this.local) throw e;
        value = await this.local.read();
      }
      if (generation !== this.generation) return;
      const report = asReport(value);
      this.state.waiting_for_service = false;
      const launch = this.launch;
      if (launch && (report.attempt_id ?? '') === launch.previous) {
        // The repair started here has not written its own report yet.
        if (this.clock.now() - launch.time > repairTiming.launchGrace) throw new Error('Repair helper did not start');
      } else {
        this.launch = null;
        this.take(report);
        this.state.error = '';
      }
    } catch (e) {
      if (generation !== this.generation) return;
      const now = this.clock.now();
      this.state.waiting_for_service = this.state.busy;
      const launchLate = this.launch !== null && now - this.launch.time > repairTiming.launchGrace;
      const serviceLate = this.started !== 0 && now - this.started > repairTiming.serviceGrace;
      if (!this.state.busy || launchLate || serviceLate) {
        this.state.error = failureText(e);
        this.state.busy = false;
        this.launch = null;
      }
      // Otherwise the repair is taken as still running and the read repeats.
    }
    if (generation === this.generation) {
      this.emit();
      this.schedule();
    }
  }

  async start(): Promise<void> {
    if (this.state.busy) return;
    const generation = ++this.generation;
    const local = this.local;
    this.cancelTimer();
    this.starting = true;
    this.started = this.clock.now();
    this.state.busy = true;
    this.state.error = '';
    this.state.waiting_for_service = false;
    this.emit();
    this.schedule();
    try {
      let answer: DriverRepairReport | null = null;
      try {
        answer = asReport(await this.request('POST'));
      } catch (e) {
        if (generation !== this.generation) return;
        const fallBack = e instanceof DaemonTransportError || (e instanceof DaemonApiError && e.status === 404);
        if (!local || !fallBack) throw e;
        let current: DriverRepairReport | null;
        try {
          current = asReport(await local.read());
        } catch {
          current = this.state.report;
        }
        if (generation !== this.generation) return;
        if (current?.status === 'running') {
          answer = current;
        } else {
          await local.start();
          this.launch = { previous: current?.attempt_id ?? '', time: this.clock.now() };
          if (generation !== this.generation) return;
        }
      }
      if (generation !== this.generation) return;
      if (!this.launch && answer) {
        this.state.report = answer;
        this.state.busy = answer.status === 'running';
      }
      this.emit();
      this.schedule();
    } catch (e) {
      if (generation !== this.generation) return;
      this.state.error = failureText(e);
      this.state.busy = false;
      this.emit();
      if (e instanceof DaemonApiError && e.status === 400) await this.showRefusedState(generation);
    } finally {
      if (generation === this.generation) {
        this.starting = false;
        this.schedule();
      }
    }
  }

  /**
   * After the daemon refused a start: show its report as a read would, so
   * that a repair already running (started elsewhere) is followed. The
   * refusal's text stays unless that repair is being followed.
   */
  private async showRefusedState(generation: number): Promise<void> {
    let report: DriverRepairReport;
    try {
      report = asReport(await this.request('GET'));
    } catch {
      return;
    }
    if (generation !== this.generation) return;
    this.take(report);
    if (this.state.busy) this.state.error = '';
    this.emit();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private stopProgress(): void {
    if (this.progressTimer !== null) this.clock.clearInterval(this.progressTimer);
    this.progressTimer = null;
  }
}
