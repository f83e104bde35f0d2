// The driver-repair report: its fields, its text form (copied, saved and
// shown in the details) and the file it is saved as.

export interface DriverRepairReport {
  attempt_id?: string;
  version?: string;
  build_id?: string;
  started_at?: string;
  finished_at?: string | null;
  status?: string;
  phase?: string;
  message?: string;
  driver_verified?: boolean;
  connection_verified?: boolean;
  details?: string[];
  [field: string]: unknown;
}

export const REPAIR_PHASES = [
  'checking_service',
  'collecting_before',
  'checking_apps',
  'disconnecting',
  'verifying_driver',
  'releasing_adapter',
  'removing_adapter',
  'removing_driver',
  'installing_driver',
  'reinstalling',
  'testing_driver',
  'starting_service',
  'checking_connection',
  'collecting_after',
] as const;

/** The final statuses that have a result line of their own. */
export const REPAIR_RESULTS = ['repaired', 'failed', 'restart_required', 'in_use', 'interrupted'] as const;

export function isReport(value: unknown): value is DriverRepairReport {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const field = (v: unknown) => `${v as string}`;
const flag = (v: unknown) => (v === true ? 'true' : 'false');

/** The report as text, ending in a line feed; empty for no report. */
export function formatRepairReport(report: DriverRepairReport | null | undefined): string {
  if (!report) return '';
  const finished = report.finished_at;
  const lines = [
    'QEL Windows driver repair',
    `Attempt: ${field(report.attempt_id)}`,
    `Version: ${field(report.version)} (build ${field(report.build_id)})`,
    `Started: ${field(report.started_at)}`,
    `Finished: ${finished === undefined || finished === null || finished === '' ? 'pending' : field(finished)}`,
    `Result: ${field(report.status)}`,
    `Stage: ${field(report.phase)}`,
    field(report.message),
    `Driver verified: ${flag(report.driver_verified)}`,
    `Connection verified: ${flag(report.connection_verified)}`,
    '',
  ];
  const details = Array.isArray(report.details) ? report.details.map(field) : [];
  if (details.length > 0) lines.push(details.join('\n\n'));
  return `${lines.join('\n')}\n`;
}

/** The saved file's name, as the daemon's attempt id makes it (the saving command checks it). */
export function repairReportFileName(report: DriverRepairReport): string {
  return `qel-driver-repair-${field(report.attempt_id)}.txt`;
}

/** The saved file's content: the report text in UTF-8, as a list of byte values. */
export function repairReportBytes(report: DriverRepairReport): number[] {
  return Array.from(new TextEncoder().encode(formatRepairReport(report)));
}
