// The view transform: a world point p is drawn at (x + p.x k, y + p.y k) in the map's own pixel box. These
// are the numbers behind fitting the map (or one group) into the free part of the box, zooming about a point
// and easing between two views. The free part leaves room for the toolbar and rail above and the chat panel
// on the right.

import { layoutBounds, type Bounds, type MapLayout } from './layout';

export interface Transform {
  x: number;
  y: number;
  k: number;
}

export interface Box {
  width: number;
  height: number;
}

export const PANEL_WIDTH = 400;
export const TOOLBAR_BEFORE_MEASURE = 210;
/** The least scale a fit goes to: low enough to show a few hundred projects at once. */
export const MIN_FIT = 0.02;
export const MAX_FIT = 1.5;
export const MIN_ZOOM = 0.12;
export const MAX_ZOOM = 4;
export const ZOOM_STEP = 1.3;
export const SHOW_ALL_MS = 520;
export const TIDY_MS = 700;
export const FOCUS_EXTRA_TOP = 96;

export function usableWidth(box: Box, panelOpen: boolean): number {
  return box.width - (panelOpen ? PANEL_WIDTH : 0);
}

/** How far down the map's free area starts: below the toolbar and below the rail card, whichever is lower. */
export function topInset(toolbarHeight: number | null, railBottom: number | null): number {
  const toolbar = toolbarHeight === null ? TOOLBAR_BEFORE_MEASURE : toolbarHeight - 24;
  const rail = railBottom === null ? 0 : railBottom + 20;
  return Math.max(toolbar, rail);
}

export function fit(bounds: Bounds, box: Box, usable: number, inset: number, extraTop = 52): Transform {
  const top = inset + extraTop;
  const avail = box.height - top - 72;
  const bw = bounds.x1 - bounds.x0;
  const bh = bounds.y1 - bounds.y0;
  const k = Math.min(Math.max(Math.min((usable - 32) / bw, avail / bh), MIN_FIT), MAX_FIT);
  const cx = (bounds.x0 + bounds.x1) / 2;
  const cy = (bounds.y0 + bounds.y1) / 2;
  return { x: usable / 2 - cx * k, y: top + avail / 2 - cy * k, k };
}

/**
 * Scales by factor about a point of the box, which stays where it is; the scale is kept within 0.12 ... 4, or
 * down to `least` when the whole map needs less than 0.12 to be seen.
 */
export function zoomAbout(view: Transform, factor: number, px: number, py: number, least = MIN_ZOOM): Transform {
  const k = Math.min(Math.max(view.k * factor, Math.min(least, MIN_ZOOM)), MAX_ZOOM);
  const wx = (px - view.x) / view.k;
  const wy = (py - view.y) / view.k;
  return { x: px - wx * k, y: py - wy * k, k };
}

/** A wheel turn's zoom factor; a pinch arrives as a wheel with Ctrl held and moves much less per unit. */
export function wheelFactor(deltaY: number, ctrl: boolean): number {
  return Math.exp(-deltaY * (ctrl ? 0.01 : 0.0022));
}

export const easeOutCubic = (u: number) => 1 - Math.pow(1 - u, 3);

export function between(from: Transform, to: Transform, u: number): Transform {
  const e = easeOutCubic(Math.min(Math.max(u, 0), 1));
  return { x: from.x + (to.x - from.x) * e, y: from.y + (to.y - from.y) * e, k: from.k + (to.k - from.k) * e };
}

/**
 * What decides an automatic fit: which projects there are with how many chats, the links, the box and the top
 * inset. New counts of ideas alone do not change it, so a refresh never yanks the view away from the user.
 */
export function fitSignature(layout: MapLayout, links: readonly { a: number; b: number }[], box: Box, inset: number): string {
  const clusters = layout.clusters.map((c) => `${c.project.id}:${c.chats.length}`).join(',');
  const linked = links.map((l) => `${l.a}-${l.b}`).join(',');
  return `${clusters}|${linked}|${box.width}x${box.height}|${inset}`;
}

/** The bounds of some clusters with room for their names, as the whole map's bounds are made. */
export function clustersBounds(layout: MapLayout, ids: readonly number[]): Bounds {
  const clusters = ids.map((id) => layout.byProject.get(id)).filter((c) => c !== undefined);
  return clusters.length === 0 ? layout.bounds : layoutBounds(clusters);
}

/** How the bitmap drawn for one view is moved and scaled on screen to stand for another. */
export interface BitmapShift {
  /** Scale of the drawn bitmap. */
  r: number;
  tx: number;
  ty: number;
}

/** Beyond these the moved bitmap would show too much blank edge (or too coarse a drawing) to stand in. */
export const SHIFT_MAX_SCALE = 3;
export const SHIFT_MIN_SCALE = 0.5;
export const SHIFT_MAX_EDGE = 1 / 3;

/** The move and scale that take what was placed for the view `drawn` to where the view `now` puts it. */
export function shiftOf(drawn: Transform, now: Transform): BitmapShift {
  const r = now.k / drawn.k;
  return { r, tx: now.x - drawn.x * r, ty: now.y - drawn.y * r };
}

/**
 * The CSS transform (origin at the box's top left) that shows the canvas drawn with `drawn` as the view `now`
 * would draw it: a world point at drawn.x + p drawn.k must land on now.x + p now.k. Null when the moved bitmap
 * would leave more than a third of the box blank or be scaled past 3 or below 0.5: then the scene is drawn
 * again for `now`.
 */
export function bitmapShift(drawn: Transform, now: Transform, box: Box): BitmapShift | null {
  const { r, tx, ty } = shiftOf(drawn, now);
  if (!(r >= SHIFT_MIN_SCALE && r <= SHIFT_MAX_SCALE)) return null;
  // The drawn box lands on [tx, tx + width r] x [ty, ty + height r]: the part of the box it leaves bare.
  const coveredW = Math.max(0, Math.min(box.width, tx + box.width * r) - Math.max(0, tx));
  const coveredH = Math.max(0, Math.min(box.height, ty + box.height * r) - Math.max(0, ty));
  const bare = 1 - (coveredW * coveredH) / (box.width * box.height);
  return bare > SHIFT_MAX_EDGE ? null : { r, tx, ty };
}
