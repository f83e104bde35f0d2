// Images made by the page: RGBA pixels (8 bits a channel, rows top to
// bottom) or decoded PNG/JPEG bytes, held natively.
import { invoke } from './core';
import { Resource } from './resources';

export interface ImageSize {
  width: number;
  height: number;
}

export type Bytes = Uint8Array | ArrayBuffer | readonly number[];

export function toByteArray(bytes: Bytes): number[] {
  if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
  return Array.from(bytes);
}

export class Image extends Resource {
  /** Pixels must be exactly width × height × 4 bytes. */
  static async new(rgba: Bytes, width: number, height: number): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|new', { rgba: toByteArray(rgba), width, height }));
  }

  /** Decodes PNG or JPEG bytes. */
  static async fromBytes(bytes: Bytes): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|from_bytes', { bytes: toByteArray(bytes) }));
  }

  async rgba(): Promise<Uint8Array> {
    return Uint8Array.from(await invoke<number[]>('plugin:image|rgba', { rid: this.rid }));
  }

  size(): Promise<ImageSize> {
    return invoke<ImageSize>('plugin:image|size', { rid: this.rid });
  }
}
