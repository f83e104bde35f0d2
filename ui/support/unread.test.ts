import { describe, expect, it, vi } from 'vitest';
import { UnreadBadge, unreadCount } from './unread';

describe('unread count', () => {
  it('adds messages and announcements only while chat is available', () => {
    const cases: [Parameters<typeof unreadCount>[0], number][] = [
      [null, 0],
      [undefined, 0],
      [{ chat_available: false, unread: 3 }, 0],
      [{ chat_available: true, unread: 2, announcements_unread: 1 }, 3],
      [{ chat_available: true, unread: 2 }, 2],
      [{ chat_available: true, unread: -4, announcements_unread: Number.NaN }, 0],
    ];
    for (const [status, n] of cases) expect(unreadCount(status), JSON.stringify(status)).toBe(n);
  });
});

describe('launcher badge', () => {
  it('sends the first count, then only changes, and again after a failure', async () => {
    const sent: number[] = [];
    let refuse = false;
    const badge = new UnreadBadge(async (n) => {
      sent.push(n);
      if (refuse) throw 'no bus';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await badge.set(0);
    await badge.set(0);
    await badge.set(2);
    refuse = true;
    await badge.set(3);
    refuse = false;
    await badge.set(3);
    await badge.set(3);
    expect(sent).toEqual([0, 2, 3, 3]);
    expect(warn).toHaveBeenCalledWith('Unread badge update failed:', 'no bus');
    warn.mockRestore();
  });

  it('runs calls in order even when they overlap', async () => {
    const sent: number[] = [];
    const badge = new UnreadBadge(async (n) => {
      await new Promise((r) => setTimeout(r, n === 1 ? 20 : 0));
      sent.push(n);
    });
    await Promise.all([badge.set(1), badge.set(2), badge.set(1)]);
    expect(sent).toEqual([1, 2, 1]);
  });
});
