import { describe, expect, it } from 'vitest';
import { lateAnswerGuard, latestOnly } from './latest';

describe('lateAnswerGuard', () => {
  it('an answer older than one settled, or from before a drop, is stale', () => {
    const guard = lateAnswerGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect(first.newest()).toBe(false);
    expect(second.settle()).toBe(true);
    expect([first.fresh(), first.settle()]).toEqual([false, false]);
    const third = guard.begin();
    expect(third.fresh()).toBe(true);
    guard.drop();
    expect([third.fresh(), third.newest(), third.settle()]).toEqual([false, false, false]);
    expect(guard.begin().newest()).toBe(true);
  });

  it('an answer of an earlier call still applies until a later one settles', () => {
    const guard = lateAnswerGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect(first.settle()).toBe(true);
    expect(second.settle()).toBe(true);
  });

  it('an answer asked in another scope (daemon host) is stale', () => {
    let host = 'a:1';
    const guard = lateAnswerGuard(() => host);
    const ticket = guard.begin();
    host = 'b:2';
    expect(ticket.fresh()).toBe(false);
    host = 'a:1';
    expect(ticket.settle()).toBe(true);
  });
});

describe('latestOnly', () => {
  it('applies the newest settled answer; a failure settles too; a throwing apply changes nothing', async () => {
    const pending: { resolve: (v: number) => void; reject: (e: Error) => void }[] = [];
    const applied: number[] = [];
    const errors: string[] = [];
    const load = latestOnly(
      () => new Promise<number>((resolve, reject) => pending.push({ resolve, reject })),
      (v) => {
        if (v < 0) throw new Error('bad shape');
        applied.push(v);
      },
      (e) => errors.push((e as Error).message),
    );
    const a = load();
    const b = load();
    const c = load();
    pending[1]!.reject(new Error('refused'));
    await b;
    pending[0]!.resolve(1); // older than the failure: dropped
    await a;
    pending[2]!.resolve(3);
    await c;
    expect(errors).toEqual(['refused']);
    expect(applied).toEqual([3]);
    const d = load();
    pending[3]!.resolve(-1);
    await expect(d).resolves.toBeUndefined();
  });
});
