// The tour's steps, in order. Each names its texts ("tour." + id + ".title" and ".body"), whether it shows the
// map, whether it needs a chat's panel open, the anchors it points at (the first that resolves wins) and, for
// the sidebar's items, the side its card prefers.

export interface TourStep {
  id: string;
  map: boolean;
  panel: boolean;
  targets: string[];
  side?: 'right';
}

const anchor = (name: string, marker?: string) => `[data-tour="${name}"]${marker ? `[${marker}]` : ''}`;

export const STEPS: TourStep[] = [
  { id: 'welcome', map: true, panel: false, targets: [] },
  { id: 'projects', map: true, panel: false, targets: [anchor('project')] },
  { id: 'chats', map: true, panel: false, targets: [anchor('chat', 'data-accepted'), anchor('chat')] },
  { id: 'ideas', map: true, panel: true, targets: [anchor('chat-panel')] },
  { id: 'create', map: true, panel: true, targets: [anchor('chat-panel')] },
  { id: 'share', map: true, panel: true, targets: [anchor('idea', 'data-shareable'), anchor('idea'), anchor('chat-panel')] },
  { id: 'connect', map: true, panel: false, targets: [anchor('group'), anchor('project')] },
  { id: 'table', map: true, panel: false, targets: [anchor('view-switch')] },
  { id: 'review', map: false, panel: false, targets: [anchor('nav-inbox')], side: 'right' },
  { id: 'global', map: true, panel: false, targets: [anchor('global')] },
  { id: 'search', map: false, panel: false, targets: [anchor('nav-ideas')], side: 'right' },
  { id: 'settings', map: false, panel: false, targets: [anchor('nav-settings')], side: 'right' },
  { id: 'done', map: false, panel: false, targets: [] },
];

/** Anchors of chats, for opening one on a panel step: one with accepted ideas first, else any. */
export const CHAT_TARGETS = [anchor('chat', 'data-accepted'), anchor('chat')];
export const PANEL_SELECTOR = anchor('chat-panel');
/** The map's canvas: its centre decides between several matching elements. */
export const CANVAS_SELECTOR = '.map-box';

/** Wait before a card whose target is missing is shown anyway. */
export const WAIT_MS = 900;
/** The hole's glide to a new target. */
export const GLIDE_MS = 320;
