// Splits one daemon log line into coloured pieces. Every step is a single
// forward scan or a search for fixed words, so a long line costs time in
// proportion to its length; a line past MAX_PARSED_LENGTH is shown as it is.

export type LogClass =
  | 'ts'
  | 'proto-tcp'
  | 'proto-udp'
  | 'addr'
  | 'arrow'
  | 'bracket'
  | 'tag'
  | 'ai'
  | 'err'
  | 'warn'
  | 'ok'
  | 'info'
  | 'dim'
  | RouteClass;

export type RouteClass =
  | 'tag-tun'
  | 'tag-socks'
  | 'tag-http'
  | 'tag-api'
  | 'tag-proxy'
  | 'tag-direct'
  | 'tag-block'
  | 'tag-dns'
  | 'tag-other';

export interface LogSegment {
  text: string;
  cls: LogClass | null;
}

export interface LogRow {
  segments: LogSegment[];
  cont: boolean;
}

export interface ParsedLogLine {
  raw: string;
  rows: LogRow[];
}

/** Lines longer than this (in UTF-16 units, about 8 KiB) are not split. */
export const MAX_PARSED_LENGTH = 8192;

const seg = (text: string, cls: LogClass | null = null): LogSegment => ({ text, cls });
const GAP = '  ';

const isDigitAt = (s: string, i: number) => {
  const c = s.charCodeAt(i);
  return c >= 48 && c <= 57;
};

/** White space as a regular expression's \s knows it, by code unit. */
function isSpaceAt(s: string, i: number): boolean {
  const c = s.charCodeAt(i);
  if (c === 32 || (c >= 9 && c <= 13)) return true;
  if (c < 160) return false;
  return (
    c === 160 || c === 5760 || (c >= 8192 && c <= 8202) || c === 8232 || c === 8233 || c === 8239 || c === 8287 ||
    c === 12288 || c === 65279
  );
}

function digitsAt(s: string, at: number, count: number): boolean {
  if (at + count > s.length) return false;
  for (let i = at; i < at + count; i++) if (!isDigitAt(s, i)) return false;
  return true;
}

function allDigits(s: string): boolean {
  if (s.length === 0) return false;
  for (let i = 0; i < s.length; i++) if (!isDigitAt(s, i)) return false;
  return true;
}

/** "2025/01/02 03:04:05.678901  rest": the time "03:04:05.678" and the rest. */
function splitStamp(line: string): { time: string; message: string } | null {
  if (!digitsAt(line, 0, 4) || line[4] !== '/' || !digitsAt(line, 5, 2) || line[7] !== '/' || !digitsAt(line, 8, 2)) return null;
  if (line[10] !== ' ') return null;
  if (!digitsAt(line, 11, 2) || line[13] !== ':' || !digitsAt(line, 14, 2) || line[16] !== ':' || !digitsAt(line, 17, 2)) return null;
  if (line[19] !== '.' || !digitsAt(line, 20, 3)) return null;
  let i = 23;
  while (i < line.length && isDigitAt(line, i)) i++;
  const gapStart = i;
  while (i < line.length && isSpaceAt(line, i)) i++;
  if (i === gapStart) return null;
  return { time: line.slice(11, 23), message: line.slice(i) };
}

// ---- connection lines -------------------------------------------------------

interface Endpoint {
  proto: 'tcp' | 'udp';
  address: string; // host ":" port
  end: number; // index after the port
}

/** "tcp:host:port" at `at`, the host running to the last ":" before the digits that end the run. */
function endpointAt(s: string, at: number): Endpoint | null {
  const proto = s.slice(at, at + 4);
  if (proto !== 'tcp:' && proto !== 'udp:') return null;
  const start = at + 4;
  let end = start;
  while (end < s.length && !isSpaceAt(s, end)) end++;
  const token = s.slice(start, end);
  const colon = token.lastIndexOf(':');
  if (colon <= 0) return null;
  if (!allDigits(token.slice(colon + 1))) return null;
  return { proto: proto === 'udp:' ? 'udp' : 'tcp', address: token, end };
}

const LINE_BREAK = /[\n\r\u2028\u2029]/;

export function routeClass(part: string): RouteClass {
  if (part.startsWith('tun')) return 'tag-tun';
  if (part.startsWith('socks')) return 'tag-socks';
  if (part.startsWith('http')) return 'tag-http';
  if (part.startsWith('api')) return 'tag-api';
  if (part.startsWith('proxy')) return 'tag-proxy';
  if (part === 'direct') return 'tag-direct';
  if (part === 'block' || part === 'blocked') return 'tag-block';
  if (part.startsWith('dns')) return 'tag-dns';
  return 'tag-other';
}

/** The route split at "->", without the white space around each arrow. */
export function routeParts(route: string): string[] {
  const pieces = route.split('->');
  return pieces.map((p, i) => {
    let text = p;
    if (i > 0) text = text.trimStart();
    if (i < pieces.length - 1) text = text.trimEnd();
    return text;
  });
}

function connectionRows(time: string, message: string): LogRow[] | null {
  if (!message.startsWith('from ')) return null;
  const source = endpointAt(message, 5);
  if (!source) return null;
  const ACCEPTED = ' accepted ';
  if (message.slice(source.end, source.end + ACCEPTED.length) !== ACCEPTED) return null;
  const dest = endpointAt(message, source.end + ACCEPTED.length);
  if (!dest) return null;
  if (message.slice(dest.end, dest.end + 2) !== ' [' || !message.endsWith(']')) return null;
  const route = message.slice(dest.end + 2, message.length - 1);
  if (route.length === 0 || LINE_BREAK.test(route)) return null;

  const routeSegments: LogSegment[] = [seg('[', 'bracket')];
  routeParts(route).forEach((part, i) => {
    if (i > 0) routeSegments.push(seg(' → ', 'arrow'));
    routeSegments.push(seg(part, routeClass(part)));
  });
  routeSegments.push(seg(']', 'bracket'));

  return [
    {
      cont: false,
      segments: [
        seg(time, 'ts'),
        seg(GAP),
        seg(source.proto, source.proto === 'udp' ? 'proto-udp' : 'proto-tcp'),
        seg(GAP),
        seg(source.address, 'addr'),
      ],
    },
    { cont: true, segments: [seg('→ ', 'arrow'), seg(dest.address, 'addr'), seg(GAP), ...routeSegments] },
  ];
}

// ---- tagged lines ([qeld], [home]) ------------------------------------------

// Fixed words between word boundaries: a search without backtracking.
const ERROR_WORDS = /\b(?:fail|failed|failure|error|unreachable|cannot|can't|denied|refused)\b/i;
const WARNING_WORDS = /\b(?:warn|warning|retry|retrying|deferring|timeout|stale|shadow)\b/i;
const OK_WORDS = /\b(?:connected|listening|reconnected|downloaded|ready|success|active)\b/i;

export function toneOf(text: string): 'err' | 'warn' | 'ok' | null {
  if (ERROR_WORDS.test(text)) return 'err';
  if (WARNING_WORDS.test(text)) return 'warn';
  if (OK_WORDS.test(text)) return 'ok';
  return null;
}

function taggedRow(time: string, tag: string, text: string): LogRow {
  const tone = toneOf(text);
  const segments = [seg(time, 'ts'), seg(GAP), seg(tag, 'tag'), seg(' ')];
  if (text.startsWith('ai:')) {
    const rest = text.slice(3).trim();
    segments.push(seg('ai:', 'ai'), seg(' '));
    const arrow = rest.indexOf('→');
    if (arrow >= 0) {
      segments.push(seg(rest.slice(0, arrow), tone), seg('→', 'arrow'), seg(rest.slice(arrow + 1), tone));
    } else {
      segments.push(seg(rest, tone));
    }
  } else {
    segments.push(seg(text, tone));
  }
  return { cont: false, segments };
}

// ---- level lines --------------------------------------------------------------

const LEVELS: ReadonlyArray<[string, LogClass]> = [
  ['[Info]', 'info'],
  ['[Warning]', 'warn'],
  ['[Error]', 'err'],
  ['[Debug]', 'dim'],
];

function levelRow(time: string, message: string): LogRow | null {
  for (const [level, cls] of LEVELS) {
    if (!message.startsWith(level)) continue;
    let i = level.length;
    while (i < message.length && isSpaceAt(message, i)) i++;
    return { cont: false, segments: [seg(time, 'ts'), seg(GAP), seg(level, cls), seg(GAP), seg(message.slice(i))] };
  }
  return null;
}

// ---- the line -------------------------------------------------------------------

function whole(line: string): ParsedLogLine {
  return { raw: line, rows: [{ cont: false, segments: [seg(line)] }] };
}

export function parseLogLine(line: string): ParsedLogLine {
  if (line.length > MAX_PARSED_LENGTH) return whole(line);
  const stamped = splitStamp(line);
  if (!stamped) return whole(line);
  const { time, message } = stamped;

  const flow = connectionRows(time, message);
  if (flow) return { raw: line, rows: flow };
  if (message.startsWith('[qeld]')) return { raw: line, rows: [taggedRow(time, '[qeld]', message.slice(6).trim())] };
  if (message.startsWith('[home]')) return { raw: line, rows: [taggedRow(time, '[home]', message.slice(6).trim())] };
  const level = levelRow(time, message);
  if (level) return { raw: line, rows: [level] };
  return { raw: line, rows: [{ cont: false, segments: [seg(time, 'ts'), seg(GAP), seg(message)] }] };
}

/**
 * Parses lines on demand and keeps what it parsed for lines seen lately (a
 * refresh mostly repeats the lines it had), up to `keep` lines.
 */
export function createLineCache(keep = 4000): (line: string) => ParsedLogLine {
  let recent = new Map<string, ParsedLogLine>();
  let older = new Map<string, ParsedLogLine>();
  return (line) => {
    let parsed = recent.get(line);
    if (parsed) return parsed;
    parsed = older.get(line) ?? parseLogLine(line);
    recent.set(line, parsed);
    if (recent.size >= keep) {
      older = recent;
      recent = new Map();
    }
    return parsed;
  };
}
