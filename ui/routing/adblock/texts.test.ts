import { describe, expect, it } from 'vitest';
import { translateIn, type Translator } from '../../i18n';
import { adBlockingStatus, fetchedAt } from './texts';

const t: Translator = (key, params) => translateIn('en', key, params);

describe('ad-blocking status line', () => {
  it('names the count and the fetch time of an active list, nothing while off', () => {
    const at = 1_760_000_000;
    expect(adBlockingStatus(t, { preset: 'normal', domains: 120000, fetched_at: at })).toBe(
      `120000 domains · Updated ${new Date(at * 1000).toLocaleString()}`,
    );
    expect(adBlockingStatus(t, { preset: 'off', domains: 0, fetched_at: 0 })).toBe('');
    expect(fetchedAt('soon')).toBe('');
  });
});
