// The logs panel's state: the selected stream, its lines, and the two
// switches; the 3 s refresh; copying the daemon's whole recent log.
//
// An answer is shown only while its tab is still selected and the window
// still talks to the daemon it asked, and only when no answer to a later
// request of that tab has been shown already: a slow answer of another tab,
// of another daemon or of an earlier request never replaces newer lines.

import { get, writable } from 'svelte/store';
import { getLogs } from '../../core/daemon/api';
import { connectionState } from '../../core/daemon/connection';
import { cutText } from '../../core/daemon/texts';
import { writeText } from '../../platform/clipboard';

export type LogViewId = 'main' | 'flows' | 'home' | 'all' | 'outbounds';
export type LogTabLabel = 'logs.viewMain' | 'logs.viewFlows' | 'logs.viewHome' | 'logs.viewAll' | 'logs.viewOutbounds';

export interface LogTab {
  id: LogViewId;
  label: LogTabLabel;
  /** The stream asked for; null for all streams. */
  stream: string | null;
}

export const LOG_TABS: readonly LogTab[] = Object.freeze([
  { id: 'main', label: 'logs.viewMain', stream: 'main' },
  { id: 'flows', label: 'logs.viewFlows', stream: 'flows' },
  { id: 'home', label: 'logs.viewHome', stream: 'home' },
  { id: 'all', label: 'logs.viewAll', stream: null },
  { id: 'outbounds', label: 'logs.viewOutbounds', stream: null },
]);

export interface LogsResponse {
  lines?: unknown[];
  context?: unknown[];
}

export const LOAD_FAILED_LINE = 'Failed to load logs.';
/** The longest log line shown, in UTF-16 units: far above the daemon's own lines, short enough to lay out at once. */
export const LOG_LINE_LIMIT = 4096;
export const logTiming = { refreshEvery: 3_000 };

export const logLines = writable<string[]>([]);
export const logView = writable<LogViewId>('main');
export const autoRefresh = writable<boolean>(true);
export const follow = writable<boolean>(true);

const currentHost = () => get(connectionState).host;
const tabKey = (host: string, tab: LogViewId) => `${host}\n${tab}`;

let requestCount = 0;
/** Per daemon and tab: the number of the newest request whose answer may no longer be shown. */
const floor = new Map<string, number>();
/** The daemon whose lines `logLines` holds. */
let linesHost: string | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

function texts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((l) => (typeof l === 'string' ? l : String(l)));
}

export async function refreshLogs(): Promise<void> {
  const tab = get(logView);
  if (tab === 'outbounds') return;
  const host = currentHost();
  if (linesHost !== null && linesHost !== host) {
    // Lines of the daemon the window talked to before.
    linesHost = null;
    logLines.set([]);
  }
  const number = ++requestCount;
  const stream = LOG_TABS.find((t) => t.id === tab)?.stream ?? null;
  let lines: string[];
  try {
    const answer = await getLogs(stream);
    // A line is shown up to LOG_LINE_LIMIT characters (Copy takes whole lines).
    lines = texts(answer !== null && typeof answer === 'object' ? answer.lines : undefined).map((l) => cutText(l, LOG_LINE_LIMIT));
  } catch {
    lines = [LOAD_FAILED_LINE];
  }
  if (get(logView) !== tab || currentHost() !== host) return;
  const key = tabKey(host, tab);
  if (number <= (floor.get(key) ?? 0)) return;
  floor.set(key, number);
  linesHost = host;
  logLines.set(lines);
}

export function stopLogRefresh(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export function startLogRefresh(): void {
  stopLogRefresh();
  timer = setInterval(() => void refreshLogs(), logTiming.refreshEvery);
}

export function selectLogView(id: LogViewId): void {
  if (id === get(logView)) return;
  // Whatever is on its way for the newly selected tab was asked before this
  // selection: it is not shown.
  floor.set(tabKey(currentHost(), id), requestCount);
  logView.set(id);
  logLines.set([]);
  void refreshLogs();
}

export function toggleAutoRefresh(): void {
  const on = !get(autoRefresh);
  autoRefresh.set(on);
  if (on) startLogRefresh();
  else stopLogRefresh();
}

/** The daemon's context and lines of all streams, one a line, on the clipboard. */
export async function copyAllLogs(): Promise<void> {
  const answer = await getLogs(null);
  const fields = answer !== null && typeof answer === 'object' ? answer : {};
  await writeText([...texts(fields.context), ...texts(fields.lines)].join('\n'));
}

/** Back to the start (tests). */
export function resetLogState(): void {
  stopLogRefresh();
  floor.clear();
  linesHost = null;
  logLines.set([]);
  logView.set('main');
  autoRefresh.set(true);
  follow.set(true);
}
