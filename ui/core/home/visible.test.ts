// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { whileVisible } from './visible';

let state: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });

function show(next: DocumentVisibilityState) {
  state = next;
  document.dispatchEvent(new Event('visibilitychange'));
}

afterEach(() => show('visible'));

describe('whileVisible', () => {
  it('follows the source while visible, holds while hidden and is current again when shown', () => {
    const source = writable(1);
    const shown = whileVisible(source);
    const seen: number[] = [];
    const stop = shown.subscribe((v) => seen.push(v));
    source.set(2);
    show('hidden');
    source.set(3);
    source.set(4);
    expect(get(shown)).toBe(2);
    show('visible');
    expect(seen).toEqual([1, 2, 4]);
    stop();
  });

  it('made while hidden starts from the value at hand and stops listening when unsubscribed', () => {
    show('hidden');
    const source = writable('a');
    const shown = whileVisible(source);
    const seen: string[] = [];
    const stop = shown.subscribe((v) => seen.push(v));
    source.set('b');
    stop();
    show('visible');
    source.set('c');
    expect(seen).toEqual(['a']);
  });
});
