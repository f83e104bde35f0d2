// The support desk of the daemon stand-in: one conversation with support,
// announcements, read markers, presence, idempotent posts (by request id),
// log and screenshot posts with their cooldowns, and an agent who answers a
// few seconds after the user writes.
//
// Settings (the `support` member of a state patch): chat_available,
// connected, email, images_supported, logs_available_at, images_available_at,
// error, and for tests fail_delivery (new text messages and retries end
// "failed") and reply_delay_ms (when the agent answers; null: never).

import { ApiError, badRequest, conflict, notFound, objectBody, requireString } from './http_util.mjs';

const PAGE_MAX = 200;
const IMAGE_LIMIT = 24 * 1024 * 1024;
const RESIZE_ABOVE = 512 * 1024;
const AGENTS = ['Mira', 'Jonas', 'Aiko'];
const ATTACHMENT_TYPES = /^[a-z]+\/[a-z0-9.+-]+$/;
// A 4 × 4 PNG for conversations seeded with pictures.
const TINY_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklEQVR4nGOwbvr2HxkzkC4AAKTPKyFWIzxaAAAAAElFTkSuQmCC';

export class SupportDesk {
  constructor({ rand, now, onChange, logText }) {
    this.rand = rand;
    this.now = now;
    this.onChange = onChange;
    this.logText = logText;
    this.settings = {
      chat_available: true,
      connected: true,
      email: 'support@qelnet.example',
      images_supported: true,
      logs_available_at: null,
      images_available_at: null,
      error: null,
      // not part of the status
      fail_delivery: false,
      reply_delay_ms: 4000,
    };
    this.presence = new Map();
    this.lastClient = null;
    this.startConversation();
    this.seedHistory();
    this.announcements = [];
    this.seedAnnouncements();
  }

  startConversation() {
    this.conversationId = `conv-${this.rand.hex(16)}`;
    this.messages = [];
    this.sequence = 0;
    this.readThrough = 0;
    this.byRequest = new Map();
    this.dueReplies = [];
    this.settings.logs_available_at = null;
    this.settings.images_available_at = null;
  }

  seedHistory() {
    const t0 = Math.floor(this.now() / 1000) - 3 * 86400;
    this.addMessage({ text: 'Hi! My connection drops every evening around 9 pm.', incoming: false, created_at: t0 });
    this.addMessage({
      text: 'Thanks for reaching out. Could you try the "Latency" outbound optimization and tell us if it helps?',
      incoming: true,
      agent_name: 'Mira',
      created_at: t0 + 1800,
    });
    this.addMessage({ text: 'That fixed it, thank you!', incoming: false, created_at: t0 + 86400 });
    this.readThrough = this.sequence;
    this.addMessage({
      text: 'Great to hear. We also rolled out new servers in Osaka this week.',
      incoming: true,
      agent_name: 'Mira',
      created_at: t0 + 2 * 86400,
    });
  }

  seedAnnouncements() {
    const now = Math.floor(this.now() / 1000);
    this.announce({
      title: 'New servers in Japan',
      summary: 'Osaka joins Tokyo with twelve new locations.',
      text: 'We added twelve servers in Osaka. They are available to every plan from today.',
      published_at: now - 5 * 86400,
      read: true,
    });
    this.announce({
      title: 'Scheduled maintenance',
      summary: 'Frankfurt servers restart on Sunday, 02:00 UTC.',
      text: 'Frankfurt servers restart for maintenance on Sunday between 02:00 and 02:30 UTC. Connections move to nearby servers automatically.',
      published_at: now - 86400,
      read: false,
    });
  }

  addMessage({ text, incoming, agent_name, created_at, attachments, delivery }) {
    this.sequence += 1;
    const m = {
      id: `msg-${this.rand.hex(12)}`,
      sequence: this.sequence,
      created_at: created_at ?? Math.floor(this.now() / 1000),
      text,
      incoming,
    };
    if (incoming) m.agent_name = agent_name ?? this.rand.pick(AGENTS);
    else m.delivery = delivery ?? 'sent';
    if (attachments) m.attachments = attachments;
    this.messages.push(m);
    return m;
  }

  /** An agent's answer: clears the cooldowns, as a reply from support does. */
  reply(text, agentName, attachments) {
    const m = this.addMessage({ text, incoming: true, agent_name: agentName, attachments: checkAttachments(attachments) });
    this.settings.logs_available_at = null;
    this.settings.images_available_at = null;
    this.onChange();
    return m;
  }

  announce({ title, summary = '', text = '', published_at, read = false }) {
    const n = this.announcements.length + 1;
    const a = {
      id: `ann-${n}`,
      event_id: `evt-${this.rand.hex(10)}`,
      title,
      summary,
      text,
      published_at: published_at ?? Math.floor(this.now() / 1000),
      read,
    };
    this.announcements.unshift(a);
    this.onChange?.();
    return a;
  }

  newConversation() {
    this.startConversation();
    this.onChange();
  }

  /**
   * Add `count` older messages before the conversation's current ones,
   * alternating between the user and support; every `image_every`-th one
   * (0: none) carries a small PNG. For long conversations in tests and
   * benchmarks.
   */
  seed({ count = 100, image_every = 0 } = {}) {
    if (!Number.isInteger(count) || count < 0 || count > 100_000) throw badRequest('"count" must be 0 to 100000');
    if (!Number.isInteger(image_every) || image_every < 0) throw badRequest('"image_every" must be a whole number');
    const oldest = this.messages[0]?.created_at ?? Math.floor(this.now() / 1000);
    const added = [];
    for (let i = 0; i < count; i++) {
      const incoming = i % 2 === 1;
      const attachments = image_every > 0 && i % image_every === 0
        ? [{ name: `picture-${i + 1}.png`, mime_type: 'image/png', data: TINY_PNG }]
        : undefined;
      added.push({
        id: `msg-${this.rand.hex(12)}`,
        created_at: oldest - (count - i) * 60,
        text: incoming ? `Answer number ${i + 1} from support.` : `Question number ${i + 1}.`,
        incoming,
        ...(incoming ? { agent_name: AGENTS[i % AGENTS.length] } : { delivery: 'sent' }),
        ...(attachments ? { attachments } : {}),
      });
    }
    // Sequences follow the order in time.
    this.messages = [...added, ...this.messages];
    this.messages.forEach((m, i) => (m.sequence = i + 1));
    this.readThrough += count;
    this.sequence += count;
    this.onChange();
    return { total: this.messages.length };
  }

  /** Deliver the agent answers that are due. */
  tick() {
    const now = this.now();
    const due = this.dueReplies.filter((r) => r.at <= now);
    if (due.length === 0) return;
    this.dueReplies = this.dueReplies.filter((r) => r.at > now);
    for (const r of due) this.reply(r.text);
  }

  scheduleReply(text) {
    const delay = this.settings.reply_delay_ms;
    if (typeof delay === 'number' && delay >= 0) this.dueReplies.push({ at: this.now() + delay, text });
  }

  unread() {
    return this.messages.filter((m) => m.incoming && m.sequence > this.readThrough).length;
  }

  status() {
    const s = this.settings;
    const out = {
      conversation_id: this.conversationId,
      chat_available: s.chat_available,
      connected: s.connected,
      unread: this.unread(),
      announcements_unread: this.announcements.filter((a) => !a.read).length,
      email: s.email,
      logs_available_at: s.logs_available_at,
      images_available_at: s.images_available_at,
      images_supported: s.images_supported,
    };
    if (s.error) out.error = s.error;
    return out;
  }

  checkConversation(body) {
    if (body.conversation_id !== this.conversationId) {
      throw conflict('The conversation has changed', 'conversation_changed');
    }
  }

  requireChat() {
    if (!this.settings.chat_available) throw new ApiError(503, 'Support chat is not available', 'chat_unavailable');
  }

  /** The descriptor header that every post must carry. */
  requireClient(headers) {
    const raw = headers['x-qel-support-client'];
    let desc = null;
    try {
      desc = raw ? JSON.parse(raw) : null;
    } catch {
      desc = null;
    }
    if (!desc || typeof desc !== 'object' || typeof desc.kind !== 'string' || typeof desc.platform !== 'string') {
      throw badRequest('Missing or invalid X-QEL-Support-Client header', 'invalid_client');
    }
    this.lastClient = desc;
    return desc;
  }

  page(query, list, newestFirst) {
    const offset = parseCount(query.get('offset'), 0, 'offset');
    const limit = Math.min(PAGE_MAX, parseCount(query.get('limit'), 50, 'limit'));
    if (newestFirst) return list.slice(offset, offset + limit);
    const end = Math.max(0, list.length - offset);
    return list.slice(Math.max(0, end - limit), end);
  }

  routes() {
    return [
      ['GET', '/api/support', () => this.status()],
      ['GET', '/api/support/messages', ({ query }) => ({
        conversation_id: this.conversationId,
        messages: this.page(query, this.messages, false),
        total: this.messages.length,
      })],
      ['POST', '/api/support/read', ({ body }) => {
        objectBody(body);
        this.checkConversation(body);
        if (!Number.isInteger(body.through) || body.through < 0) throw badRequest('"through" must be a sequence number');
        const before = this.unread();
        this.readThrough = Math.max(this.readThrough, Math.min(body.through, this.sequence));
        if (this.unread() !== before) this.onChange();
        return { unread: this.unread() };
      }],
      ['GET', '/api/support/announcements', ({ query }) => ({
        conversation_id: this.conversationId,
        announcements: this.page(query, this.announcements, true),
        total: this.announcements.length,
      })],
      ['POST', '/api/support/announcements/read', ({ body }) => {
        objectBody(body);
        this.checkConversation(body);
        const a = this.announcements.find((x) => x.event_id === body.event_id);
        if (!a) throw notFound('Unknown announcement');
        if (!a.read) {
          a.read = true;
          this.onChange();
        }
        return { ok: true };
      }],
      ['POST', '/api/support/presence', ({ body }) => {
        objectBody(body);
        this.checkConversation(body);
        requireString(body, 'client_id');
        if (typeof body.visible !== 'boolean') throw badRequest('"visible" must be true or false');
        this.presence.set(body.client_id, body.visible);
        return { ok: true };
      }],
      ['POST', '/api/support/messages', ({ body, headers }) => {
        objectBody(body);
        this.requireChat();
        this.requireClient(headers);
        this.checkConversation(body);
        const requestId = requireString(body, 'request_id');
        if (typeof body.text !== 'string' || body.text.trim() === '') throw badRequest('The message is empty');
        const known = this.byRequest.get(requestId);
        if (known) return known;
        const m = this.addMessage({ text: body.text, incoming: false, delivery: this.settings.fail_delivery ? 'failed' : 'sent' });
        this.byRequest.set(requestId, m);
        this.scheduleReply('Thanks for your message — we are looking into it.');
        this.onChange();
        return m;
      }],
      ['POST', '/api/support/logs', ({ body, headers }) => {
        objectBody(body);
        this.requireChat();
        this.requireClient(headers);
        this.checkConversation(body);
        const requestId = requireString(body, 'request_id');
        const known = this.byRequest.get(requestId);
        if (known) return known;
        if (this.settings.logs_available_at) {
          throw new ApiError(429, 'Logs were sent already; wait for a reply from support', 'logs_cooldown');
        }
        const repair = body.driver_repair === true;
        const m = this.addMessage({
          text: repair ? 'Driver repair report and logs' : 'Diagnostic logs',
          incoming: false,
          attachments: [{
            name: repair ? 'qeld-driver-repair.txt' : 'qeld-logs.txt',
            mime_type: 'text/plain',
            data: Buffer.from(this.logText()).toString('base64'),
          }],
        });
        this.byRequest.set(requestId, m);
        this.settings.logs_available_at = Math.floor(this.now() / 1000) + 3600;
        this.scheduleReply('We received your logs and will get back to you shortly.');
        this.onChange();
        return m;
      }],
      ['POST', '/api/support/images', ({ body, headers }) => {
        objectBody(body);
        this.requireChat();
        if (!this.settings.images_supported) throw badRequest('Screenshots are not supported', 'images_unsupported');
        this.requireClient(headers);
        this.checkConversation(body);
        const requestId = requireString(body, 'request_id');
        const known = this.byRequest.get(requestId);
        if (known) return known;
        if (this.settings.images_available_at) {
          throw new ApiError(429, 'A screenshot was sent already; wait for a reply from support', 'images_cooldown');
        }
        const data = requireString(body, 'data');
        if (!/^[A-Za-z0-9+/]+={0,2}$/.test(data) || data.length % 4 !== 0) throw badRequest('The image is not valid Base64');
        const bytes = Buffer.from(data, 'base64');
        if (bytes.length > IMAGE_LIMIT) throw new ApiError(413, 'Image is larger than 24 MiB', 'image_too_large');
        const mime = sniffImage(bytes);
        if (!mime) throw badRequest('The data is not a PNG, JPEG, GIF or WebP image', 'image_type');
        // Like the daemon, a large picture is kept resized for the chat (here:
        // a small stand-in), so that message pages stay small.
        const kept = bytes.length > RESIZE_ABOVE ? { mime_type: 'image/png', data: TINY_PNG } : { mime_type: mime, data };
        const m = this.addMessage({
          text: '',
          incoming: false,
          attachments: [{ name: `screenshot.${mime.split('/')[1]}`, ...kept, original_bytes: bytes.length }],
        });
        this.byRequest.set(requestId, m);
        this.onChange();
        return m;
      }],
      ['POST', /^\/api\/support\/messages\/([^/]+)\/retry$/, ({ params }) => {
        const id = decodeURIComponent(params[0]);
        const m = this.messages.find((x) => x.id === id && !x.incoming);
        if (!m) throw notFound('Unknown message');
        m.retries = (m.retries ?? 0) + 1;
        if (m.delivery === 'failed' && !this.settings.fail_delivery) {
          m.delivery = 'sent';
          this.onChange();
        }
        return { ok: true };
      }],
    ];
  }
}

/** Attachments of a scripted reply: {name, mime_type, data (Base64) or text}. */
function checkAttachments(list) {
  if (list === undefined || list === null) return undefined;
  if (!Array.isArray(list)) throw badRequest('"attachments" must be a list');
  return list.map((a) => {
    if (!a || typeof a !== 'object' || typeof a.name !== 'string') throw badRequest('An attachment needs a "name"');
    const mime = a.mime_type ?? 'application/octet-stream';
    if (typeof mime !== 'string' || !ATTACHMENT_TYPES.test(mime)) throw badRequest('"mime_type" is not a media type');
    let data = a.data;
    if (data === undefined && typeof a.text === 'string') data = Buffer.from(a.text, 'utf8').toString('base64');
    if (data === undefined && Number.isInteger(a.size) && a.size >= 0) {
      data = Buffer.alloc(a.size, a.fill ?? 0x61).toString('base64');
    }
    if (typeof data !== 'string' || (data !== '' && !/^[A-Za-z0-9+/]+={0,2}$/.test(data))) {
      throw badRequest('"data" must be Base64 text');
    }
    return { name: a.name, mime_type: mime, data };
  });
}

function parseCount(text, fallback, name) {
  if (text === null) return fallback;
  if (!/^\d+$/.test(text)) throw badRequest(`"${name}" must be a whole number`);
  return Number(text);
}

function sniffImage(b) {
  if (b.length >= 8 && b.readUInt32BE(0) === 0x89504e47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 6 && b.subarray(0, 4).toString('latin1') === 'GIF8') return 'image/gif';
  if (b.length >= 12 && b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP') {
    return 'image/webp';
  }
  return null;
}
