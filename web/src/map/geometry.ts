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

/** A share's curve cut to a box: the part of it to stroke, and how long the part left out before it is. */
export interface ArrowPart {
  start: Point;
  control: Point;
  end: Point;
  /** Whether the part runs to the arrow's end, where its head is. */
  head: boolean;
}

const CLIP_STEPS = 32;

/**
 * The part of a share's curve that passes through a box (world units), as a curve of its own, or null when
 * none does. It starts where the dash pattern of the whole curve would start a new period, so dashes drawn
 * along the part stand exactly where they stand along the whole curve, wherever the box is. A map zoomed in
 * has curves thousands of pixels long that cross the screen for a few hundred: stroking and dashing them
 * whole took over a second a drawing in software (web/bench/mapDraw.mjs). `margin` widens the test of each
 * step's chord for the curve's bulge between two steps and the line's width.
 */
export function clipArrow(a: Pick<Arrow, 'start' | 'control' | 'end'>, box: Bounds, margin: number, period: number): ArrowPart | null {
  const { start: s, control: c, end: e } = a;
  const at = (t: number) => {
    const v = 1 - t;
    return { x: v * v * s.x + 2 * v * t * c.x + t * t * e.x, y: v * v * s.y + 2 * v * t * c.y + t * t * e.y };
  };
  const x0 = box.x0 - margin;
  const y0 = box.y0 - margin;
  const x1 = box.x1 + margin;
  const y1 = box.y1 + margin;
  // The whole curve inside: drawn as it is.
  if (Math.min(s.x, c.x, e.x) >= x0 && Math.max(s.x, c.x, e.x) <= x1 && Math.min(s.y, c.y, e.y) >= y0 && Math.max(s.y, c.y, e.y) <= y1) {
    return { start: s, control: c, end: e, head: true };
  }
  let first = -1;
  let last = -1;
  let prev = s;
  const lengths = [0];
  for (let i = 1; i <= CLIP_STEPS; i++) {
    const p = at(i / CLIP_STEPS);
    lengths.push(lengths[i - 1] + Math.hypot(p.x - prev.x, p.y - prev.y));
    if (Math.min(p.x, prev.x) <= x1 && Math.max(p.x, prev.x) >= x0 && Math.min(p.y, prev.y) <= y1 && Math.max(p.y, prev.y) >= y0) {
      if (first < 0) first = i - 1;
      last = i;
    }
    prev = p;
  }
  if (first < 0) return null;
  // Back to the last start of a dash period before the part, along the chords' lengths.
  let t0 = 0;
  if (first > 0 && period > 0) {
    const skip = Math.floor(lengths[first] / period) * period;
    let i = first;
    while (i > 0 && lengths[i - 1] > skip) i--;
    const span = lengths[i] - lengths[i - 1];
    t0 = (i - 1 + (span > 0 ? (skip - lengths[i - 1]) / span : 0)) / CLIP_STEPS;
  }
  const t1 = last / CLIP_STEPS;
  // The control point of the part from t0 to t1 (the curve's blossom at the two).
  const u0 = 1 - t0;
  const u1 = 1 - t1;
  const m = u0 * t1 + t0 * u1;
  return {
    start: t0 === 0 ? s : at(t0),
    control: { x: u0 * u1 * s.x + m * c.x + t0 * t1 * e.x, y: u0 * u1 * s.y + m * c.y + t0 * t1 * e.y },
    end: t1 === 1 ? e : at(t1),
    head: t1 === 1,
  };
}
