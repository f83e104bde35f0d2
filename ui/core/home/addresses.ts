// The public addresses of the VPN connection, fetched once per connected
// server. An answer is applied only while the view still shows that server
// on that daemon host and no newer fetch has started.

import { getIp } from '../daemon/api';
import { daemonBaseUrl } from '../daemon/connection';
import { lateAnswerGuard } from '../../lib/latest';

export interface Addresses {
  ipv4: string;
  ipv6: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export interface AddressTracker {
  follow(connected: boolean, serverId: string | null | undefined): void;
  /** The owner is gone: answers still in flight are dropped. */
  stop(): void;
}

export function createAddressTracker(show: (addresses: Addresses) => void): AddressTracker {
  let held: string | null = null;
  const answers = lateAnswerGuard(daemonBaseUrl);

  return {
    follow(connected, serverId) {
      const id = serverId === null || serverId === undefined || serverId === '' ? null : String(serverId);
      if (connected && id !== null) {
        const key = `${daemonBaseUrl()} ${id}`;
        if (key === held) return;
        held = key;
        const ticket = answers.begin();
        show({ ipv4: '', ipv6: '' });
        getIp().then(
          (answer) => {
            if (!ticket.newest()) return;
            const a = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
            show({ ipv4: text(a.ipv4), ipv6: text(a.ipv6) });
          },
          () => undefined,
        );
      } else if (!connected) {
        answers.drop();
        if (held !== null) show({ ipv4: '', ipv6: '' });
        held = null;
      }
    },
    stop() {
      answers.drop();
      held = null;
    },
  };
}
