import type { en } from './en';

/** Every message key; the English catalog is the reference set. */
export type MessageKey = keyof typeof en;

/** A full catalog: one text per key. */
export type Catalog = Readonly<Record<MessageKey, string>>;

/** Values that may fill a `{name}` placeholder. */
export type MessageParam = string | number | boolean | bigint | null | undefined;
export type MessageParams = Readonly<Record<string, MessageParam>>;
