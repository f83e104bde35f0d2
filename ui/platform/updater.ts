// Desktop-package updates through the shell's updater. `check` answers an
// Update (held natively by its resource id) or null; downloading reports its
// progress to the page through a callback.
import { invoke, transformCallback, unregisterCallback } from './core';
import { Resource } from './resources';

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export interface CheckOptions {
  headers?: Record<string, string>;
  timeout?: number;
  target?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
  }

  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('plugin:updater|download', { rid: this.rid }, onEvent);
  }

  async install(): Promise<void> {
    await invoke<null>('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('plugin:updater|download_and_install', { rid: this.rid }, onEvent);
  }
}

async function withProgress(
  cmd: string,
  args: Record<string, unknown>,
  onEvent?: (event: DownloadEvent) => void,
): Promise<void> {
  const handler = onEvent ? transformCallback<DownloadEvent>(onEvent) : undefined;
  try {
    await invoke<null>(cmd, handler === undefined ? args : { ...args, onEvent: handler });
  } finally {
    if (handler !== undefined) unregisterCallback(handler);
  }
}

export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', { ...options });
  return metadata ? new Update(metadata) : null;
}
