// Reads a server-sent-event stream from a fetch answer, so that the request
// can carry headers (credentials) that the page's EventSource cannot.

export interface StreamEvent {
  event: string;
  data: string;
}

/** The longest line (and event data) a stream may send; more ends the stream. */
export const MAX_LINE_LENGTH = 64 * 1024;

const CR = 13;
const LF = 10;

/**
 * Incremental parser of the event-stream text format: feed it chunks of
 * text, it hands out each complete event. Lines end with CR LF, LF or CR;
 * "event" and "data" fields are honoured, comments and other fields ignored.
 * Each character is looked at once, however the text is cut into chunks.
 * A line (or an event's data) longer than `MAX_LINE_LENGTH` marks the
 * stream `overflowed`: the rest of it is ignored and the reader ends it.
 */
export class EventStreamParser {
  /** The start of the line not ended yet, in pieces as the chunks brought them. */
  private pieces: string[] = [];
  private pieceLength = 0;
  private eventName = '';
  private dataLines: string[] = [];
  private dataLength = 0;
  private pendingCR = false;
  /** Characters looked at so far (tests read it to check the parsing stays linear). */
  scanned = 0;
  /** A line went over the limit; nothing more is parsed. */
  overflowed = false;

  constructor(private readonly onEvent: (e: StreamEvent) => void) {}

  push(chunk: string): void {
    if (this.overflowed || chunk === '') return;
    let start = 0;
    // A CR at the end of the previous chunk already ended its line; a LF
    // opening this chunk belongs to it.
    if (this.pendingCR && chunk.charCodeAt(0) === LF) {
      start = 1;
      this.scanned++;
    }
    this.pendingCR = false;
    for (let i = start; i < chunk.length; i++) {
      this.scanned++;
      const c = chunk.charCodeAt(i);
      if (c !== CR && c !== LF) continue;
      if (this.pieceLength + (i - start) > MAX_LINE_LENGTH) return this.overflow();
      const tail = chunk.slice(start, i);
      const line = this.pieces.length === 0 ? tail : this.pieces.join('') + tail;
      this.pieces = [];
      this.pieceLength = 0;
      if (c === CR) {
        if (i + 1 < chunk.length) {
          if (chunk.charCodeAt(i + 1) === LF) {
            i++;
            this.scanned++;
          }
        } else {
          this.pendingCR = true;
        }
      }
      start = i + 1;
      this.line(line);
      if (this.overflowed) return;
    }
    if (start < chunk.length) {
      this.pieceLength += chunk.length - start;
      if (this.pieceLength > MAX_LINE_LENGTH) return this.overflow();
      this.pieces.push(chunk.slice(start));
    }
  }

  private overflow(): void {
    this.overflowed = true;
    this.pieces = [];
    this.pieceLength = 0;
    this.dataLines = [];
    this.dataLength = 0;
  }

  private line(line: string): void {
    if (line === '') {
      this.dispatch();
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    let field = line;
    let value = '';
    if (colon !== -1) {
      field = line.slice(0, colon);
      value = line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
    }
    if (field === 'event') this.eventName = value;
    else if (field === 'data') {
      // An event that never ends grows like a line that never ends.
      this.dataLength += line.length + 1;
      if (this.dataLength > MAX_LINE_LENGTH) return this.overflow();
      this.dataLines.push(value);
    }
  }

  private dispatch(): void {
    const name = this.eventName || 'message';
    const lines = this.dataLines;
    this.eventName = '';
    this.dataLines = [];
    this.dataLength = 0;
    if (lines.length === 0) return;
    this.onEvent({ event: name, data: lines.join('\n') });
  }
}

/** Reads the body of `response` to its end, handing each event to `onEvent`. */
export async function readEventStream(response: Response, onEvent: (e: StreamEvent) => void): Promise<void> {
  const body = response.body;
  if (!body) return;
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parser = new EventStreamParser(onEvent);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parser.push(decoder.decode(value, { stream: true }));
      if (parser.overflowed) {
        // A line without end: the stream ends here as if the daemon had closed it.
        await reader.cancel().catch(() => {});
        return;
      }
    }
    parser.push(decoder.decode());
  } finally {
    reader.releaseLock();
  }
}
