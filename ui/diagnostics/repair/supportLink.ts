// What the repair pane needs of the support feature to send its report: the
// support status, sending the daemon's logs marked as a driver-repair report,
// and whether support is busy. The support feature provides it when it is
// part of the build; without it, sending reads as support being unavailable.

import { readable, type Readable } from 'svelte/store';

export interface SupportStatusView {
  chat_available?: unknown;
  logs_available_at?: unknown;
}

export interface RepairSupportLink {
  /** True while the support client is busy with another operation. */
  busy: Readable<boolean>;
  /** Reads the support status again; null when it could not be read. */
  refresh(): Promise<SupportStatusView | null>;
  /** Posts the daemon's logs as a driver-repair report: the posted message, or null for none. */
  sendDriverRepairLogs(): Promise<unknown>;
  /** The support client's last error text, empty for none. */
  lastError(): string;
}

const idle = readable(false);
let link: RepairSupportLink | null = null;

export function provideRepairSupport(value: RepairSupportLink | null): void {
  link = value;
}

export function repairSupport(): RepairSupportLink | null {
  return link;
}

export function supportBusy(): Readable<boolean> {
  return link?.busy ?? idle;
}
