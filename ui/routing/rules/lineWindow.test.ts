import { describe, expect, it } from 'vitest';
import { LineWindow, offsetOf, pointOf } from './lineWindow';
import { countEntries } from './ruleList';

const numbered = (n: number) => Array.from({ length: n }, (_, i) => (i % 7 === 0 ? `# note ${i}` : `d${i}.example`)).join('\n');

describe('pointOf and offsetOf', () => {
  it.each([
    ['', 0, { line: 0, column: 0 }],
    ['ab\ncd', 2, { line: 0, column: 2 }],
    ['ab\ncd', 3, { line: 1, column: 0 }],
    ['ab\r\ncd\n', 7, { line: 2, column: 0 }],
  ])('%j at %i is %j and back', (text, offset, point) => {
    expect(pointOf(text, offset)).toEqual(point);
    expect(offsetOf(text, point)).toBe(offset);
  });

  it('clamps a point past a line or the text', () => {
    expect(offsetOf('ab\ncd', { line: 0, column: 9 })).toBe(2);
    expect(offsetOf('ab\ncd', { line: 5, column: 0 })).toBe(5);
  });
});

describe('LineWindow', () => {
  it('gives the whole text back exactly after edits in windows here and there', () => {
    const text = `${numbered(3000)}\r\n\r\n  tail.example  \n`;
    const lines = new LineWindow();
    lines.reset(text);
    let shown = lines.show(1500, 600);
    expect([lines.start, lines.end]).toEqual([1200, 1800]);
    expect(shown.split('\n')).toEqual(text.split('\n').slice(1200, 1800));
    expect(lines.text(shown)).toBe(text);
    expect(lines.dirty(shown)).toBe(false);
    expect(lines.count(shown)).toBe(countEntries(text));

    // Replace a line and add two in the window.
    const edited = shown.replace('d1201.example', 'x.example\ny.example\nz.example');
    const expected = text.replace('d1201.example', 'x.example\ny.example\nz.example');
    expect(lines.text(edited)).toBe(expected);
    expect(lines.dirty(edited)).toBe(true);
    expect(lines.count(edited)).toBe(countEntries(expected));
    expect(lines.lineCount(edited)).toBe(expected.split('\n').length);

    // Move the window to the end: the edit stays, the tail is whole.
    lines.commit(edited);
    shown = lines.show(Number.MAX_SAFE_INTEGER, 600);
    expect(lines.end).toBe(expected.split('\n').length);
    expect(shown.endsWith('\r\n  tail.example  \n')).toBe(true);
    expect(lines.text(shown)).toBe(expected);
    expect(lines.dirty(shown)).toBe(true);
    const trimmed = shown.replace('  tail.example  \n', '');
    expect(lines.text(trimmed)).toBe(expected.replace('  tail.example  \n', ''));
  });

  it('counts as unchanged again once an edit is undone, also after the window moved', () => {
    const text = numbered(2000);
    const lines = new LineWindow();
    lines.reset(text);
    let shown = lines.show(0, 600);
    const edited = shown.replace('d1.example', 'd1.exampleq');
    lines.commit(edited);
    shown = lines.show(1500, 600);
    expect(lines.dirty(shown)).toBe(true);
    lines.commit(shown);
    shown = lines.show(0, 600);
    expect(lines.dirty(shown)).toBe(true);
    expect(lines.dirty(shown.replace('d1.exampleq', 'd1.example'))).toBe(false);
  });

  it('replaces everything, keeping the loaded text to compare with', () => {
    const lines = new LineWindow();
    lines.reset(numbered(5000));
    lines.show(2500, 600);
    lines.replace('only.example');
    const shown = lines.show(0, 600);
    expect(shown).toBe('only.example');
    expect(lines.text(shown)).toBe('only.example');
    expect(lines.dirty(shown)).toBe(true);
    expect(lines.count(shown)).toBe(1);
  });

  it('knows the longest line in and out of the window', () => {
    const lines = new LineWindow();
    lines.reset(['a', 'x'.repeat(90), ...Array.from({ length: 2000 }, () => 'bb')].join('\n'));
    const shown = lines.show(1500, 600);
    expect(lines.longestLine(shown)).toBe(90);
    expect(lines.longestLine(`${shown}\n${'y'.repeat(120)}`)).toBe(120);
  });
});
