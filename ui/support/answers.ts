// The support endpoints' answers as the page keeps them. They come from the
// daemon, so every member is checked for its type here once: the views can
// then rely on a message's text being text and its attachments being
// well-formed, and drop nothing else silently.

import type { Announcement, SupportAttachment, SupportMessage, SupportStatus } from './types';

type Loose = Record<string, unknown>;

const isRecord = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const number = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export class InvalidAnswer extends Error {
  constructor() {
    super('Invalid JSON response');
    this.name = 'InvalidAnswer';
  }
}

export function readStatus(v: unknown): SupportStatus {
  if (!isRecord(v) || typeof v.conversation_id !== 'string') throw new InvalidAnswer();
  return v as unknown as SupportStatus;
}

function readAttachment(v: unknown): SupportAttachment | null {
  if (!isRecord(v) || typeof v.name !== 'string' || typeof v.data !== 'string') return null;
  return { name: v.name, mime_type: text(v.mime_type), data: v.data };
}

/** A message, or null when it has no id to be kept under. */
export function readMessage(v: unknown): SupportMessage | null {
  if (!isRecord(v) || typeof v.id !== 'string') return null;
  const m: SupportMessage = {
    id: v.id,
    sequence: number(v.sequence),
    created_at: number(v.created_at),
    text: text(v.text),
    incoming: v.incoming === true,
  };
  if (typeof v.delivery === 'string') m.delivery = v.delivery;
  if (typeof v.agent_name === 'string') m.agent_name = v.agent_name;
  if (Array.isArray(v.attachments)) {
    m.attachments = v.attachments.map(readAttachment).filter((a): a is SupportAttachment => a !== null);
  }
  return m;
}

export function readAnnouncement(v: unknown): Announcement | null {
  if (!isRecord(v) || typeof v.id !== 'string') return null;
  return {
    id: v.id,
    event_id: text(v.event_id),
    title: text(v.title),
    summary: text(v.summary),
    text: text(v.text),
    published_at: number(v.published_at),
    read: v.read === true,
  };
}

export interface Page<T> {
  conversation_id: string;
  items: T[];
  total: number;
}

export function readPage<T>(v: unknown, member: string, read: (item: unknown) => T | null): Page<T> {
  if (!isRecord(v) || !Array.isArray(v[member])) throw new InvalidAnswer();
  const items = (v[member] as unknown[]).map(read).filter((x): x is T => x !== null);
  return { conversation_id: text(v.conversation_id), items, total: number(v.total) };
}
