// Changing the routing mode: the daemon answers with the mode now in force,
// which the mode store takes, and the AI routing state follows it at once,
// so that the AI routing pane shows or hides without another request.

import { get } from 'svelte/store';
import { setRoutingMode } from '../../core/daemon/api';
import { aiRouting, routingMode } from '../../core/daemon/stores';
import type { RoutingModeAnswer } from '../../core/daemon/types';

/** Sends `mode`; a failure propagates and changes no store. */
export async function applyRoutingMode(mode: string): Promise<RoutingModeAnswer> {
  const answer = await setRoutingMode(mode);
  const now = typeof answer?.mode === 'string' ? answer.mode : null;
  if (now === null) return answer;
  routingMode.set(now);
  const ai = get(aiRouting);
  if (ai !== null) aiRouting.set({ ...ai, enabled: now === 'ai_routing' });
  return answer;
}
