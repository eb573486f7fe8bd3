// The frame's own shortcut: Primary+K opens the ideas page and focuses its search box from anywhere. The other
// keys (review, tour, map, dialogs, copy and paste) are handled by the screens they belong to.

import { isMac, primaryHeld, type KeyLike } from '../shell/platform';

export type FrameShortcut = 'search' | null;

export function frameShortcut(event: KeyLike & { key: string }, mac: boolean = isMac): FrameShortcut {
  if (!primaryHeld(event, mac)) return null;
  return event.key.toLowerCase() === 'k' ? 'search' : null;
}
