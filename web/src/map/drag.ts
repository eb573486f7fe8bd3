// What a drag on the map is over and what dropping it would do: the project under the pointer (or the group
// frame, or the global dock), which of those may take the drop, and the hint that says so while dragging.
// Pure functions over the bodies' positions and the drag, so every rule is checked without a browser.

import type { Translator } from '../i18n/translate';
import type { Rect } from './labels';

export interface Drag {
  kind: 'project' | 'chat' | 'idea';
  /** The project id as text, or the chat id (for an idea: the chat it comes from). */
  id: string;
  from: number;
  over: number | null;
  picked: number[];
  /** For a project of a group of two or more: the group's ids, itself first. */
  group: number[] | null;
  label: string;
  ideas: string[];
  global: boolean;
  out: boolean;
}

export type DragMode = 'connect' | 'share';

export const modeOf = (drag: Pick<Drag, 'kind'>): DragMode => (drag.kind === 'project' ? 'connect' : 'share');

export interface TargetBody {
  id: number;
  x: number;
  y: number;
  reach: number;
}

export interface TargetFrame {
  members: number[];
  rect: Rect;
}

export interface TargetInput {
  /** The pointer in world units and on screen (relative to the map box). */
  world: { x: number; y: number };
  screen: { x: number; y: number };
  /** The global dock's box on screen; ideas dropped there become global. */
  dock: Rect | null;
  bodies: readonly TargetBody[];
  frames: readonly TargetFrame[];
  isPrivate: (id: number) => boolean;
}

const inside = (r: Rect, x: number, y: number, grow = 0) =>
  x >= r.x0 - grow && x <= r.x1 + grow && y >= r.y0 - grow && y <= r.y1 + grow;

/** The project a drag is over, or the global dock for an idea. */
export function findTarget(drag: Drag, input: TargetInput): { over: number | null; global: boolean } {
  if (drag.kind === 'idea' && input.dock && inside(input.dock, input.screen.x, input.screen.y, 8)) {
    return { over: null, global: true };
  }
  const excluded = new Set<number>([drag.from]);
  if (drag.kind === 'project') for (const id of drag.group ?? []) excluded.add(id);
  let best: number | null = null;
  let bestScore = 1;
  for (const b of input.bodies) {
    if (excluded.has(b.id)) continue;
    const score = Math.hypot(input.world.x - b.x, input.world.y - b.y) / (b.reach + 6);
    if (score < bestScore) {
      bestScore = score;
      best = b.id;
    }
  }
  if (best !== null || drag.kind !== 'project') return { over: best, global: false };
  for (const frame of input.frames) {
    if (frame.members.length < 2 || frame.members.includes(drag.from)) continue;
    if (!inside(frame.rect, input.world.x, input.world.y)) continue;
    const open = frame.members.find((id) => !input.isPrivate(id));
    return { over: open ?? frame.members[0], global: false };
  }
  return { over: null, global: false };
}

export interface DropRules {
  canLink: (a: number, b: number) => boolean;
  isPrivate: (id: number) => boolean;
  /** Whether the dragged chat has accepted ideas to share. */
  chatHasIdeas: (chat: string) => boolean;
}

/** Why a share drag cannot drop anywhere, if it cannot. */
export function shareBlock(drag: Drag, rules: DropRules): 'map.drag.private' | 'map.drag.noIdeas' | null {
  if (rules.isPrivate(drag.from)) return 'map.drag.private';
  if (drag.kind === 'chat' && !rules.chatHasIdeas(drag.id)) return 'map.drag.noIdeas';
  return null;
}

export function validTargets(drag: Drag, rules: DropRules): number[] {
  if (drag.global) return [];
  if (modeOf(drag) === 'connect') return drag.over !== null && rules.canLink(drag.from, drag.over) ? [drag.over] : [];
  if (shareBlock(drag, rules)) return [];
  const out: number[] = [];
  for (const id of [...drag.picked, ...(drag.over !== null ? [drag.over] : [])]) if (id !== drag.from && !out.includes(id)) out.push(id);
  return out;
}

export interface HintInfo extends DropRules {
  nameOf: (id: number) => string;
  groupLabel: (ids: readonly number[]) => string;
  membersOf: (id: number) => number[];
}

/** The bubble's text during a drag. */
export function dragHint(drag: Drag, info: HintInfo, t: Translator): string {
  if (drag.global) return t('map.drag.global');
  if (modeOf(drag) === 'connect') {
    const from = Number(drag.id);
    if (drag.over === null) {
      if (!drag.group) return t('map.drag.connectIdle');
      const group = info.groupLabel(drag.group);
      return drag.out ? t('map.drag.leave', { group }) : t('map.drag.inGroup', { group });
    }
    if (!info.canLink(from, drag.over)) return t('map.cannotLink');
    const target = info.membersOf(drag.over);
    if (target.length >= 2) return t('map.drag.joinGroup', { group: info.groupLabel(target) });
    return t('map.drag.connectTo', { name: info.nameOf(drag.over) });
  }
  const block = shareBlock(drag, info);
  if (block) return t(block);
  const targets = validTargets(drag, info);
  const text = targets.length > 0 ? t('map.drag.shareTo', { names: targets.map(info.nameOf).join(', ') }) : t('map.drag.shareIdle');
  return drag.picked.length === 0 ? `${text} · ${t('map.drag.multi')}` : text;
}

/** What releasing a drag does, decided in this order; 'move' means it only moved what it dragged. */
export type Drop =
  | { kind: 'global' }
  | { kind: 'refuse'; key: 'map.drag.private' | 'map.drag.noIdeas' | 'map.cannotLink' }
  | { kind: 'leave' }
  | { kind: 'join'; target: number }
  | { kind: 'shareChat'; targets: number[] }
  | { kind: 'shareIdeas'; targets: number[] }
  | { kind: 'move' };

export function dropOf(drag: Drag, rules: DropRules): Drop {
  if (drag.kind === 'idea' && drag.global) return { kind: 'global' };
  const mode = modeOf(drag);
  const block = mode === 'share' ? shareBlock(drag, rules) : null;
  if (block && (drag.over !== null || drag.picked.length > 0)) return { kind: 'refuse', key: block };
  const targets = validTargets(drag, rules);
  if (mode === 'connect' && drag.over !== null && targets.length === 0) return { kind: 'refuse', key: 'map.cannotLink' };
  if (targets.length === 0) return drag.kind === 'project' && drag.group && drag.out ? { kind: 'leave' } : { kind: 'move' };
  if (drag.kind === 'project') return { kind: 'join', target: targets[0] };
  return drag.kind === 'chat' ? { kind: 'shareChat', targets } : { kind: 'shareIdeas', targets };
}

/** How a drag marks the projects on the map while it runs; a project in none of the lists is left as it is. */
export interface DragMarks {
  /** Projects added with Shift. */
  picked: number[];
  /** The project under the pointer when it cannot take the drop. */
  blocked: number[];
  /**
   * Projects that step back: everything but the source, the valid targets (when connecting, with their groups) and
   * the picked and blocked projects.
   */
  dim: number[];
  /** Projects whose chats step back: all but the source and the valid targets. */
  dimChats: number[];
}

export function dragMarks(
  drag: Drag,
  targets: readonly number[],
  projects: readonly number[],
  membersOf: (id: number) => readonly number[],
): DragMarks {
  const blocked = drag.over !== null && !targets.includes(drag.over) ? [drag.over] : [];
  // Each project carries one mark: a picked or blocked project stays readable rather than stepping back.
  const clear = new Set<number>([drag.from, ...targets, ...drag.picked, ...blocked]);
  if (modeOf(drag) === 'connect') for (const id of targets) for (const m of membersOf(id)) clear.add(m);
  return {
    picked: [...drag.picked],
    blocked,
    dim: projects.filter((id) => !clear.has(id)),
    dimChats: projects.filter((id) => id !== drag.from && !targets.includes(id)),
  };
}

/** An idea drag starts only after this much movement, a little more than the map's own presses. */
export const IDEA_SLOP = 5;

/**
 * The ghost beside the pointer: for ideas, which have no dot of their own on the map, and for chats taken out
 * of their cluster, where the dot itself stays behind at the cluster's edge.
 */
export function ghostOf(drag: Drag | null, targets: readonly number[]): { label: string; count: number } | null {
  if (!drag || !(drag.kind === 'idea' || (drag.kind === 'chat' && drag.out))) return null;
  return { label: drag.label, count: targets.length };
}

/** A chat may move within its cluster: at most this far from the project's centre. */
export function allowedRadius(projectRadius: number, chatRadius: number): number {
  return Math.max(0, projectRadius - chatRadius - 10);
}

/** Keeps a point within a radius of a centre. */
export function clampTo(x: number, y: number, cx: number, cy: number, radius: number): { x: number; y: number; d: number } {
  const dx = x - cx;
  const dy = y - cy;
  const d = Math.hypot(dx, dy);
  if (d <= radius || d === 0) return { x, y, d };
  return { x: cx + (dx / d) * radius, y: cy + (dy / d) * radius, d };
}
