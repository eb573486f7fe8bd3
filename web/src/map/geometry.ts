// The shapes the map draws, computed from positions alone: share arrows, group frames, the thin curves from a
// project to its chats, and the small text rules of the chat tags. The view calls these every frame.

import { phaseOf, type Bounds, type Point } from './layout';

export interface Arrow {
  start: Point;
  control: Point;
  end: Point;
  /** The middle of the curve, where the cut button sits. */
  mid: Point;
  path: string;
}

const f = (n: number) => (Math.round(n * 100) / 100).toString();

/**
 * A share from a chat to a project: a gentle curve bending to the left of travel that stops 3 units short of
 * the target's cluster. Too short to read (under 8) gives no arrow.
 */
export function shareArrow(from: Point, to: Point, targetReach: number): Arrow | null {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const d = Math.hypot(dx, dy);
  const length = d - targetReach - 3;
  if (!(length >= 8)) return null;
  const ux = dx / d;
  const uy = dy / d;
  const end = { x: from.x + ux * length, y: from.y + uy * length };
  const bend = Math.min(30, 0.1 * length);
  const control = { x: (from.x + end.x) / 2 + uy * bend, y: (from.y + end.y) / 2 - ux * bend };
  const mid = {
    x: 0.25 * from.x + 0.5 * control.x + 0.25 * end.x,
    y: 0.25 * from.y + 0.5 * control.y + 0.25 * end.y,
  };
  const path = `M${f(from.x)} ${f(from.y)}Q${f(control.x)} ${f(control.y)} ${f(end.x)} ${f(end.y)}`;
  return { start: from, control, end, mid, path };
}

/** The flow animation of a share starts at a place of its own, so the lines do not pulse together. */
export function shareDelaySeconds(key: string): number {
  return -phaseOf(key, 0) * 3;
}

export function shareKey(chat: string, to: number): string {
  return `${chat}>${to}`;
}

/** The frame around a group: every member's reach, some padding, and room at the top for the group's tag. */
export function groupFrame(members: readonly { x: number; y: number; reach: number }[], k: number): Bounds | null {
  if (members.length === 0) return null;
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const m of members) {
    x0 = Math.min(x0, m.x - m.reach);
    x1 = Math.max(x1, m.x + m.reach);
    y0 = Math.min(y0, m.y - m.reach);
    y1 = Math.max(y1, m.y + m.reach);
  }
  const pad = 16 / k + 6;
  return { x0: x0 - pad, y0: y0 - pad - 58 / k, x1: x1 + pad, y1: y1 + pad };
}

/** The thin curve from a project's centre to one of its chats. */
export function chatCurve(from: Point, to: Point): string {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const cx = (from.x + to.x) / 2 + 0.14 * dy;
  const cy = (from.y + to.y) / 2 - 0.14 * dx;
  return `M${f(from.x)} ${f(from.y)}Q${f(cx)} ${f(cy)} ${f(to.x)} ${f(to.y)}`;
}

/** A chat's title on the map: its first 33 characters and "…" when it is longer than 34. */
export function cutTitle(title: string): string {
  const chars = [...title];
  return chars.length > 34 ? `${chars.slice(0, 33).join('')}…` : title;
}

/** When a cluster fades in and when each of its chats grows in, in milliseconds after the map appears. */
export function clusterDelay(cluster: number): number {
  return 55 * cluster;
}

export function chatDelay(cluster: number, chat: number): number {
  return 180 + 55 * cluster + 22 * Math.min(chat, 24);
}

/**
 * Whether the drawing animates on its own: clusters and chats growing in one after the other, the flow along
 * the share arrows and the bodies' drift. Any of these repaints the whole drawing on every frame it runs,
 * which above some hundreds of chats takes far longer than a frame; such a map appears at once, its arrows
 * stand still and its bodies rest (springs still settle after a drag).
 */
export const ANIMATED_CHATS = 400;

export function drawsMotion(chats: number): boolean {
  return chats <= ANIMATED_CHATS;
}

/** The glow around a cluster. */
export function auraRadius(reach: number): number {
  return Math.max(90, 2.4 * reach);
}
