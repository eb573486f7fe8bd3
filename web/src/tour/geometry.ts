// The tour's geometry, apart from the page so it can be checked over plain boxes: which of several matching
// elements a step points at, the hole cut around it, and where the card goes beside the hole.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** How far the hole reaches beyond its target. */
export const HOLE_PAD = 6;
/** The smallest hole, before the padding. */
export const HOLE_MIN = 18;
/** Between the hole and the card. */
export const CARD_GAP = 12;
/** Between the card and the window's edges. */
export const MARGIN = 12;
/** Smaller moves of the hole or the card are not drawn. */
export const MOVE_THRESHOLD = 0.5;
/** What an element that is cut by the window or lies across the chat panel counts as farther away. */
const OFF_PENALTY = 1_000_000;

const right = (b: Box) => b.left + b.width;
const bottom = (b: Box) => b.top + b.height;
const centre = (b: Box): Point => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });

/** A box with an area that meets the window. */
export function isVisible(box: Box, win: Size): boolean {
  return box.width > 0 && box.height > 0 && right(box) > 0 && bottom(box) > 0 && box.left < win.width && box.top < win.height;
}

function whollyInside(box: Box, win: Size): boolean {
  return box.left >= 0 && box.top >= 0 && right(box) <= win.width && bottom(box) <= win.height;
}

/** The chat panel's horizontal extent, when one is open. */
export interface Span {
  left: number;
  right: number;
}

/**
 * Which of the matching elements' boxes a step points at, as an index, or -1. One match counts when it is
 * visible. Among several, the visible one nearest `focus` (the map canvas's centre, else the window's) wins;
 * one that the window cuts or that reaches over the chat panel only when nothing better is there.
 */
export function pickTarget(boxes: Box[], win: Size, focus: Point | null, panel: Span | null): number {
  if (boxes.length < 2) return boxes.length === 1 && isVisible(boxes[0], win) ? 0 : -1;
  const at = focus ?? { x: win.width / 2, y: win.height / 2 };
  let best = -1;
  let bestDistance = Infinity;
  boxes.forEach((box, i) => {
    if (!isVisible(box, win)) return;
    const c = centre(box);
    let distance = Math.hypot(c.x - at.x, c.y - at.y);
    const acrossPanel = panel !== null && right(box) > panel.left && box.left < panel.right;
    if (!whollyInside(box, win) || acrossPanel) distance += OFF_PENALTY;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  });
  return best;
}

/** The hole around a target: at least 18 x 18 around its centre, 6 px wider all round, kept 2 px inside the window. */
export function holeFor(target: Box, win: Size): Box {
  const c = centre(target);
  const width = Math.max(target.width, HOLE_MIN) + 2 * HOLE_PAD;
  const height = Math.max(target.height, HOLE_MIN) + 2 * HOLE_PAD;
  const left = Math.max(2, c.x - width / 2);
  const top = Math.max(2, c.y - height / 2);
  const r = Math.min(win.width - 2, c.x + width / 2);
  const b = Math.min(win.height - 2, c.y + height / 2);
  return { left, top, width: Math.max(0, r - left), height: Math.max(0, b - top) };
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

type Side = 'below' | 'above' | 'right' | 'left';

/**
 * Where the card's top-left corner goes. Without a hole the card is centred in the window; otherwise it takes
 * the first side that keeps it 12 px inside the window: right, left, below, above for a sidebar target or a
 * hole taller than 45 % of the window, else below, above, right, left. When no side fits it sits 12 px above
 * the window's bottom, centred on the hole.
 */
export function placeCard(hole: Box | null, card: Size, win: Size, side?: 'right'): Point {
  const centredX = (x: number) => clamp(x, MARGIN, win.width - MARGIN - card.width);
  const centredY = (y: number) => clamp(y, MARGIN, win.height - MARGIN - card.height);
  if (!hole) return { x: centredX((win.width - card.width) / 2), y: centredY((win.height - card.height) / 2) };

  const c = centre(hole);
  const candidates: Record<Side, Point> = {
    below: { x: centredX(c.x - card.width / 2), y: bottom(hole) + CARD_GAP },
    above: { x: centredX(c.x - card.width / 2), y: hole.top - CARD_GAP - card.height },
    right: { x: right(hole) + CARD_GAP, y: centredY(c.y - card.height / 2) },
    left: { x: hole.left - CARD_GAP - card.width, y: centredY(c.y - card.height / 2) },
  };
  const fits = (p: Point) =>
    p.x >= MARGIN && p.y >= MARGIN && p.x + card.width <= win.width - MARGIN && p.y + card.height <= win.height - MARGIN;
  const order: Side[] =
    side === 'right' || hole.height > 0.45 * win.height ? ['right', 'left', 'below', 'above'] : ['below', 'above', 'right', 'left'];
  for (const s of order) if (fits(candidates[s])) return candidates[s];
  return { x: centredX(c.x - card.width / 2), y: win.height - MARGIN - card.height };
}

/** Whether a box or point moved enough to be drawn again. */
export function moved(a: Box | null, b: Box | null): boolean {
  if (a === null || b === null) return a !== b;
  return (
    Math.abs(a.left - b.left) >= MOVE_THRESHOLD ||
    Math.abs(a.top - b.top) >= MOVE_THRESHOLD ||
    Math.abs(a.width - b.width) >= MOVE_THRESHOLD ||
    Math.abs(a.height - b.height) >= MOVE_THRESHOLD
  );
}

export function pointMoved(a: Point | null, b: Point): boolean {
  return a === null || Math.abs(a.x - b.x) >= MOVE_THRESHOLD || Math.abs(a.y - b.y) >= MOVE_THRESHOLD;
}
