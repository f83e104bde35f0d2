import { describe, expect, it, vi } from 'vitest';
import { readable } from 'svelte/store';
import { sendRepairReport } from './sendReport';
import type { RepairSupportLink, SupportStatusView } from './supportLink';

const texts = { unavailable: 'Support is unavailable.', alreadyShared: 'Logs have already been shared.' };

function link(status: SupportStatusView | null | Error, sent: unknown = { id: 'm1' }, lastError = ''): RepairSupportLink {
  return {
    busy: readable(false),
    refresh: () => (status instanceof Error ? Promise.reject(status) : Promise.resolve(status)),
    sendDriverRepairLogs: vi.fn(() => Promise.resolve(sent)),
    lastError: () => lastError,
  };
}

describe('sendRepairReport', () => {
  it.each([
    ['support chat is available: sent', link({ chat_available: true }), { kind: 'sent' }],
    ['no support feature', null, { kind: 'error', text: texts.unavailable }],
    ['no chat', link({ chat_available: false }), { kind: 'error', text: texts.unavailable }],
    ['status unreadable', link(null), { kind: 'error', text: texts.unavailable }],
    ['logs sent lately', link({ chat_available: true, logs_available_at: 1765990000 }), { kind: 'error', text: texts.alreadyShared }],
    ['nothing posted, with the support error', link({ chat_available: true }, null, 'Rate limited'), { kind: 'error', text: 'Rate limited' }],
    ['nothing posted, no error', link({ chat_available: true }, null), { kind: 'error', text: texts.alreadyShared }],
    ['the status read fails', link(new Error('Daemon unreachable')), { kind: 'error', text: 'Daemon unreachable' }],
  ] as const)('%s', async (_name, l, outcome) => {
    expect(await sendRepairReport(l, () => true, texts)).toEqual(outcome);
  });

  it('says nothing once the daemon or the attempt changed', async () => {
    let current = true;
    const l = link({ chat_available: true });
    l.refresh = async () => {
      current = false;
      return { chat_available: true };
    };
    expect(await sendRepairReport(l, () => current, texts)).toEqual({ kind: 'stale' });
    expect(l.sendDriverRepairLogs).not.toHaveBeenCalled();
  });
});
