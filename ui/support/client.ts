// The support chat's client: the whole support state of the page, the
// daemon's support endpoints, and the rules that keep late answers from
// overwriting newer state (a reset, a new conversation, a newer refresh).

import { getVersion } from '../platform/app';
import {
  InvalidAnswer,
  readAnnouncement,
  readMessage,
  readPage,
  readStatus,
} from './answers';
import type {
  Announcement,
  SupportClientDescriptor,
  SupportMessage,
  SupportSection,
  SupportState,
  SupportStatus,
} from './types';

export const PAGE_SIZE = 50;
export const POLL_INTERVAL_MS = 15_000;
/** 24 MiB; a file of exactly this size is accepted. */
export const IMAGE_LIMIT = 25_165_824;
export const IMAGE_TIMEOUT_MS = 120_000;

export type SupportRequest = <T = unknown>(
  method: 'GET' | 'POST',
  path: string,
  body?: unknown,
  timeoutMs?: number,
) => Promise<T>;
export type StateListener = (state: SupportState) => void;
export type DescriptorFactory = () => Promise<SupportClientDescriptor>;
export type ConfirmLogs = () => Promise<boolean>;
export type ConfirmImage = (dataUrl: string, fileName: string) => Promise<boolean>;

interface PendingText {
  text: string;
  request_id: string;
  conversation_id: string;
  client: SupportClientDescriptor;
}
interface PendingLogs {
  request_id: string;
  conversation_id: string;
  client: SupportClientDescriptor;
  driver_repair?: true;
}
interface PendingImage {
  request_id: string;
  conversation_id: string;
  data: string;
  client: SupportClientDescriptor;
}

export function initialSupportState(): SupportState {
  return {
    status: null,
    messages: [],
    total: 0,
    announcements: [],
    announcementsTotal: 0,
    section: 'chat',
    draft: '',
    busy: false,
    error: '',
  };
}

/** 16 random bytes as 32 lowercase hexadecimal digits. */
export function randomHexId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

/** This client, as sent with every post; without a version when it cannot be read. */
export async function describeSupportClient(): Promise<SupportClientDescriptor> {
  try {
    const version = await getVersion();
    if (typeof version === 'string') return { kind: 'desktop', platform: 'Linux', version };
  } catch {
    // sent without a version
  }
  return { kind: 'desktop', platform: 'Linux' };
}

const MAILTO = /^[^\s@?&#]+@[^\s@?&#]+\.[^\s@?&#]+$/;

/** A mailto: link for a plain address; '' for anything else. */
export function supportMailto(email: unknown): string {
  if (typeof email !== 'string' || !MAILTO.test(email)) return '';
  return `mailto:${encodeURIComponent(email).replace(/%40/g, '@')}`;
}

/** A cooldown moment that is set: a number other than 0. */
export function isSet(moment: number | null | undefined): boolean {
  return typeof moment === 'number' && moment !== 0;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

function byTime(a: SupportMessage, b: SupportMessage): number {
  return a.created_at - b.created_at || a.sequence - b.sequence;
}

function sameAttachments(a: SupportMessage['attachments'], b: SupportMessage['attachments']): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((x, i) => x.name === b[i].name && x.mime_type === b[i].mime_type && x.data === b[i].data);
}

function sameMessage(a: SupportMessage, b: SupportMessage): boolean {
  return (
    a.sequence === b.sequence &&
    a.created_at === b.created_at &&
    a.text === b.text &&
    a.incoming === b.incoming &&
    a.delivery === b.delivery &&
    a.agent_name === b.agent_name &&
    sameAttachments(a.attachments, b.attachments)
  );
}

/** The held messages with a page merged in by id, in time order. */
export function mergeMessages(held: SupportMessage[], page: SupportMessage[]): SupportMessage[] {
  const byId = new Map<string, SupportMessage>();
  for (const m of held) byId.set(m.id, m);
  let changed = false;
  for (const m of page) {
    const old = byId.get(m.id);
    // An unchanged message keeps its object, so the view redraws nothing for it.
    if (old && sameMessage(old, m)) continue;
    byId.set(m.id, m);
    changed = true;
  }
  if (!changed) return held;
  return [...byId.values()].sort(byTime);
}

/** Announcements merged by id: known ones keep their place, new ones are appended. */
export function mergeAnnouncements(held: Announcement[], page: Announcement[]): Announcement[] {
  const index = new Map(held.map((a, i) => [a.id, i]));
  const out = held.slice();
  for (const a of page) {
    const at = index.get(a.id);
    if (at === undefined) {
      index.set(a.id, out.length);
      out.push(a);
    } else {
      out[at] = a;
    }
  }
  return out;
}

export class SupportClient {
  readonly request: SupportRequest;
  readonly changed: StateListener;
  readonly id: string;
  readonly client: DescriptorFactory;

  generation = 0;
  refreshId = 0;
  visible = false;
  timer: ReturnType<typeof setInterval> | null = null;
  state: SupportState = initialSupportState();
  pending: PendingText | null = null;
  pendingLogs: PendingLogs | null = null;
  confirmingLogs = false;
  pendingImage: PendingImage | null = null;
  confirmingImage = false;
  imageQueue: Promise<void> = Promise.resolve();
  announcementActions = new Set<string>();

  constructor(
    request: SupportRequest,
    changed: StateListener,
    id: string = randomHexId(),
    client: DescriptorFactory = describeSupportClient,
  ) {
    this.request = request;
    this.changed = changed;
    this.id = id;
    this.client = client;
  }

  emit(): void {
    this.changed({ ...this.state });
  }

  reset(): void {
    this.generation += 1;
    this.pending = null;
    this.pendingLogs = null;
    this.pendingImage = null;
    this.state = initialSupportState();
    this.emit();
  }

  private conversation(): string | undefined {
    return this.state.status?.conversation_id;
  }

  private current(generation: number, conversation: string | undefined): boolean {
    return this.generation === generation && this.conversation() === conversation;
  }

  private append(message: unknown): void {
    const m = readMessage(message);
    if (!m || this.state.messages.some((x) => x.id === m.id)) return;
    this.state.messages = [...this.state.messages, m];
  }

  async refresh(): Promise<void> {
    const generation = this.generation;
    const refreshId = ++this.refreshId;
    const fresh = () => this.generation === generation && this.refreshId === refreshId;
    try {
      const status: SupportStatus = readStatus(await this.request('GET', '/api/support'));
      if (!fresh()) return;
      if (status.conversation_id !== this.state.status?.conversation_id) {
        Object.assign(this.state, {
          messages: [],
          draft: '',
          total: 0,
          error: '',
          announcements: [],
          announcementsTotal: 0,
          section: 'chat',
        } satisfies Partial<SupportState>);
        this.pending = null;
        this.pendingLogs = null;
        this.pendingImage = null;
      }
      this.state.status = status;
      this.emit();
      if (this.visible && status.chat_available === true) {
        if (this.state.section === 'chat') await this.load(0);
        else await this.loadAnnouncements(0);
        await this.presence(this.visible);
      }
    } catch (e) {
      if (fresh()) {
        this.state.error = errorText(e);
        this.emit();
      }
    }
  }

  async load(offset: number): Promise<void> {
    const generation = this.generation;
    const conversation = this.conversation();
    const page = readPage(
      await this.request('GET', `/api/support/messages?offset=${offset}&limit=${PAGE_SIZE}`),
      'messages',
      readMessage,
    );
    if (!this.current(generation, conversation) || page.conversation_id !== conversation) return;
    this.state.messages = mergeMessages(this.state.messages, page.items);
    this.state.total = page.total;
    this.emit();
    if (this.visible && this.state.section === 'chat' && page.items.length > 0) {
      const through = Math.max(...page.items.map((m) => m.sequence));
      await this.request('POST', '/api/support/read', { conversation_id: conversation, through });
    }
  }

  async older(): Promise<void> {
    try {
      await this.load(this.state.messages.length);
    } catch (e) {
      this.state.error = errorText(e);
      this.emit();
    }
  }

  setSection(section: string): void {
    this.state.section = section === 'announcements' ? 'announcements' : 'chat';
    this.emit();
    if (this.visible) void this.refresh();
  }

  async loadAnnouncements(offset = 0): Promise<void> {
    const generation = this.generation;
    const conversation = this.conversation();
    const limit = offset !== 0 ? PAGE_SIZE : Math.max(PAGE_SIZE, this.state.announcements.length);
    const page = readPage(
      await this.request('GET', `/api/support/announcements?offset=${offset}&limit=${limit}`),
      'announcements',
      readAnnouncement,
    );
    if (!this.current(generation, conversation) || page.conversation_id !== conversation) return;
    this.state.announcements =
      offset === 0 ? page.items : mergeAnnouncements(this.state.announcements, page.items);
    this.state.announcementsTotal = page.total;
    this.emit();
  }

  async announcementAction(eventId: string): Promise<void> {
    const generation = this.generation;
    const conversation = this.conversation();
    const key = JSON.stringify([generation, conversation, eventId]);
    if (this.announcementActions.has(key)) return;
    this.announcementActions.add(key);
    try {
      await this.request('POST', '/api/support/announcements/read', {
        conversation_id: conversation,
        event_id: eventId,
      });
      if (this.current(generation, conversation)) await this.refresh();
    } catch (e) {
      if (this.current(generation, conversation)) {
        this.state.error = errorText(e);
        this.emit();
      }
    } finally {
      this.announcementActions.delete(key);
    }
  }

  async presence(visible: boolean): Promise<void> {
    const status = this.state.status;
    if (status?.chat_available !== true) return;
    await this.request('POST', '/api/support/presence', {
      conversation_id: status.conversation_id,
      client_id: this.id,
      visible,
    });
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (visible) {
      void this.refresh();
      this.timer = setInterval(() => void this.refresh(), POLL_INTERVAL_MS);
    } else {
      this.presence(false).catch(() => undefined);
    }
  }

  draft(text: string): void {
    this.state.draft = text;
    this.emit();
  }

  sendShortcut(event: KeyboardEvent): void {
    if (event.key !== 'Enter' || event.shiftKey || event.altKey) return;
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    if (!event.repeat) void this.send();
  }

  async send(): Promise<void> {
    const status = this.state.status;
    if (this.state.busy || this.state.draft.trim() === '' || status?.chat_available !== true) return;
    const generation = this.generation;
    const conversation = status.conversation_id;
    const text = this.state.draft;
    await this.whileBusy(generation, conversation, async () => {
      if (!this.pending || this.pending.text !== text) {
        const client = await this.client();
        if (!this.current(generation, conversation)) return;
        this.pending = { text, request_id: randomHexId(), conversation_id: conversation, client };
      }
      const answer = await this.request('POST', '/api/support/messages', this.pending);
      if (!this.current(generation, conversation)) return;
      if (this.state.draft === text) this.state.draft = '';
      this.pending = null;
      this.append(answer);
      await this.refresh();
    });
  }

  /** Runs one upload with the chat marked busy; a failure of the current conversation becomes its error. */
  private async whileBusy<T>(
    generation: number,
    conversation: string,
    work: () => Promise<T | undefined>,
  ): Promise<T | undefined> {
    this.state.busy = true;
    this.state.error = '';
    this.emit();
    try {
      return await work();
    } catch (e) {
      if (this.current(generation, conversation)) this.state.error = errorText(e);
      return undefined;
    } finally {
      if (this.generation === generation) {
        this.state.busy = false;
        this.emit();
      }
    }
  }

  async confirmSendLogs(ask: ConfirmLogs): Promise<void> {
    const status = this.state.status;
    if (this.confirmingLogs || this.state.busy || status?.chat_available !== true) return;
    if (isSet(status.logs_available_at)) return;
    const generation = this.generation;
    const conversation = status.conversation_id;
    this.confirmingLogs = true;
    try {
      const yes = await ask();
      if (yes && this.current(generation, conversation)) await this.sendLogs();
    } catch {
      // a dialog that could not be shown sends nothing
    } finally {
      this.confirmingLogs = false;
    }
  }

  async sendLogs(driverRepair = false): Promise<SupportMessage | undefined> {
    const status = this.state.status;
    if (this.state.busy || status?.chat_available !== true) return undefined;
    if (isSet(status.logs_available_at) && !this.pendingLogs) return undefined;
    if (driverRepair && this.pendingLogs && !this.pendingLogs.driver_repair) this.pendingLogs = null;
    const generation = this.generation;
    const conversation = status.conversation_id;
    return this.whileBusy(generation, conversation, async () => {
      if (!this.pendingLogs) {
        const client = await this.client();
        if (!this.current(generation, conversation)) return undefined;
        this.pendingLogs = { request_id: randomHexId(), conversation_id: conversation, client };
        if (driverRepair) this.pendingLogs.driver_repair = true;
      }
      const answer = await this.request('POST', '/api/support/logs', this.pendingLogs);
      if (!this.current(generation, conversation)) return undefined;
      this.pendingLogs = null;
      this.append(answer);
      await this.refresh();
      if (this.current(generation, conversation)) return readMessage(answer) ?? undefined;
      return undefined;
    });
  }

  pasteImage(event: ClipboardEvent, ask: ConfirmImage): void {
    const file = firstImage(event.clipboardData);
    if (!file || this.state.status?.images_supported !== true) return;
    event.preventDefault();
    void this.confirmSendImage(file, ask);
  }

  async confirmSendImage(file: File, ask: ConfirmImage): Promise<void> {
    const status = this.state.status;
    if (this.confirmingImage || status?.chat_available !== true || status.images_supported !== true) return;
    if (isSet(status.images_available_at) && !this.pendingImage) return;
    const generation = this.generation;
    const conversation = status.conversation_id;
    this.confirmingImage = true;
    let dataUrl: string;
    try {
      if (file.size > IMAGE_LIMIT) throw new Error('Image is larger than 24 MiB');
      dataUrl = await readAsDataUrl(file);
      const yes = await ask(dataUrl, file.name);
      if (!yes || !this.current(generation, conversation)) return;
    } catch (e) {
      if (this.current(generation, conversation)) {
        this.state.error = errorText(e);
        this.emit();
      }
      return;
    } finally {
      this.confirmingImage = false;
    }
    void this.sendImage(dataUrl);
  }

  sendImage(dataUrl: string): Promise<void> {
    const generation = this.generation;
    const conversation = this.conversation();
    this.imageQueue = this.imageQueue.then(() => this.uploadImage(dataUrl, generation, conversation));
    return this.imageQueue;
  }

  async uploadImage(dataUrl: string, generation: number, conversation: string | undefined): Promise<void> {
    if (!this.current(generation, conversation) || this.state.status?.chat_available !== true) return;
    if (conversation === undefined) return;
    const data = dataUrl.slice(dataUrl.indexOf(',') + 1);
    await this.whileBusy(generation, conversation, async () => {
      if (!this.pendingImage || this.pendingImage.data !== data) {
        const client = await this.client();
        if (!this.current(generation, conversation)) return;
        this.pendingImage = { request_id: randomHexId(), conversation_id: conversation, data, client };
      }
      const answer = await this.request('POST', '/api/support/images', this.pendingImage, IMAGE_TIMEOUT_MS);
      if (!this.current(generation, conversation)) return;
      this.pendingImage = null;
      this.append(answer);
      await this.refresh();
    });
  }

  async retry(id: string): Promise<void> {
    try {
      await this.request('POST', `/api/support/messages/${encodeURIComponent(id)}/retry`);
      await this.refresh();
    } catch (e) {
      this.state.error = errorText(e);
      this.emit();
    }
  }
}

function firstImage(data: DataTransfer | null): File | null {
  if (!data) return null;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  return Array.from(data.files ?? []).find((f) => f.type.startsWith('image/')) ?? null;
}

/** "data:" + the file's type + ";base64," + its bytes in Base64. */
export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(`data:${file.type};base64,${url.slice(url.indexOf(',') + 1)}`);
    };
    reader.onerror = () => reject(reader.error ?? new Error('The file cannot be read'));
    reader.readAsDataURL(file);
  });
}

export { InvalidAnswer };
