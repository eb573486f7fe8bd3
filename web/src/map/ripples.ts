// When ideas arrive the chats they came to ripple: green for newly accepted ones, and a ripple that makes the
// global dock pulse when a chat's ideas became global. Computed by comparing the chats of two map reads.

import type { MapChat } from '../shell/records';

export const MAX_RIPPLES = 24;
export const RIPPLE_MS = 2600;

export interface Ripple {
  key: string;
  kind: 'accepted' | 'global';
  chat: string;
}

export function newRipples(before: readonly MapChat[] | null, after: readonly MapChat[], serial: number): Ripple[] {
  if (!before) return [];
  const was = new Map(before.map((c) => [c.id, c]));
  const out: Ripple[] = [];
  for (const chat of after) {
    // A chat that just appeared on the map grew from nothing.
    const old = was.get(chat.id) ?? { ideas: 0, global_ideas: 0 };
    if (chat.ideas > old.ideas) out.push({ key: `${serial}:a:${chat.id}`, kind: 'accepted', chat: chat.id });
    if (chat.global_ideas > old.global_ideas) out.push({ key: `${serial}:g:${chat.id}`, kind: 'global', chat: chat.id });
  }
  return out.slice(0, MAX_RIPPLES);
}
