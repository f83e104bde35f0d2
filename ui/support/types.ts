// What the daemon's support endpoints answer, and the page's support state.

export interface SupportStatus {
  conversation_id: string;
  chat_available: boolean;
  connected: boolean;
  unread: number;
  announcements_unread?: number;
  email?: string;
  logs_available_at?: number | null;
  images_available_at?: number | null;
  images_supported: boolean;
  error?: string;
}

export interface SupportAttachment {
  name: string;
  mime_type: string;
  /** The file's bytes in standard Base64. */
  data: string;
}

export type Delivery = 'queued' | 'sending' | 'sent' | 'failed' | (string & {});

export interface SupportMessage {
  id: string;
  sequence: number;
  created_at: number;
  text: string;
  incoming: boolean;
  delivery?: Delivery;
  agent_name?: string;
  attachments?: SupportAttachment[];
}

export interface Announcement {
  id: string;
  event_id: string;
  title: string;
  summary: string;
  text: string;
  published_at: number;
  read: boolean;
}

export type SupportSection = 'chat' | 'announcements';

export interface SupportState {
  status: SupportStatus | null;
  messages: SupportMessage[];
  total: number;
  announcements: Announcement[];
  announcementsTotal: number;
  section: SupportSection;
  draft: string;
  busy: boolean;
  error: string;
}

export interface SupportClientDescriptor {
  kind: 'desktop';
  platform: 'Linux';
  version?: string;
}

export interface MessagePage {
  conversation_id: string;
  messages: SupportMessage[];
  total: number;
}

export interface AnnouncementPage {
  conversation_id: string;
  announcements: Announcement[];
  total: number;
}
