// Which chats get a name beside their dot, on which side, and where the project names go when two of them
// collide. The chats that matter most (the selected and hovered ones, then those with ideas to review, then
// those with accepted ideas) get the free places first; the rest stay unnamed rather than overlap. Everything
// here is arithmetic over boxes, so the view only measures and writes.

import { textLength } from './layout';
import type { Transform } from './transform';

export const MAX_CHAT_LABELS = 300;

export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const overlaps = (a: Rect, b: Rect, gap = 0) =>
  a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;

export interface LabelChat {
  id: string;
  x: number;
  y: number;
  r: number;
  title: string;
  proposed: number;
  accepted: number;
}

export interface LabelProject {
  x: number;
  y: number;
  r: number;
  name: string;
}

export interface LabelInput {
  chats: readonly LabelChat[];
  projects: readonly LabelProject[];
  selected: string | null;
  hovered: string | null;
  view: Transform;
  usableWidth: number;
  inset: number;
  /** The box's height: chats below it are off screen and get no name. */
  height?: number;
}

export type Side = 'right' | 'left';

/** The box of a project's tag in world units: above the disc, as wide as its name. */
export function projectTagBox(p: LabelProject, k: number): Rect {
  const w = (Math.max(8 * textLength(p.name), 70) + 16) / k;
  return { x0: p.x - w / 2, y0: p.y - p.r - 46 / k, x1: p.x + w / 2, y1: p.y - p.r - 2 / k };
}

/** The width of a chat's name in world units at scale `k`: counted in characters, up to 34. */
const chatLabelWidth = (c: LabelChat, k: number) => (6.7 * Math.min(textLength(c.title), 34) + 10) / k;

export function chatLabelBox(c: LabelChat, side: Side, k: number): Rect {
  return sideBox(c, side, k, chatLabelWidth(c, k));
}

function sideBox(c: LabelChat, side: Side, k: number, w: number): Rect {
  const y0 = c.y - 9 / k;
  const y1 = c.y + 9 / k;
  if (side === 'right') {
    const x0 = c.x + c.r + 4 / k;
    return { x0, y0, x1: x0 + w, y1 };
  }
  const x1 = c.x - c.r - 4 / k;
  return { x0: x1 - w, y0, x1, y1 };
}

/** The chats in the order they claim label places. */
export function rankChats(chats: readonly LabelChat[], selected: string | null, hovered: string | null): LabelChat[] {
  const first = (c: LabelChat) => (c.id === selected || c.id === hovered ? 0 : 1);
  return [...chats].sort((a, b) => first(a) - first(b) || b.proposed - a.proposed || b.accepted - a.accepted);
}

/**
 * Boxes kept in a grid of cells, so asking whether a new box overlaps any costs the boxes near it, not all of
 * them: a map zoomed out shows thousands of chats. The boxes are kept as plain numbers, four a box, and the
 * cells hold where each starts, with no object or callback per box: the large map's first frame adds its 10,000
 * dots here in code the script engine has not optimised yet, and the placements after a pan add every dot on screen.
 */
export class BoxGrid {
  private cells = new Map<number, number[]>();
  private boxes: number[] = [];

  constructor(private cell: number) {}

  add(r: Rect): void {
    this.addBox(r.x0, r.y0, r.x1, r.y1);
  }

  addBox(x0: number, y0: number, x1: number, y1: number): void {
    const at = this.boxes.length;
    this.boxes.push(x0, y0, x1, y1);
    const cell = this.cell;
    const cx1 = Math.floor(x1 / cell);
    const cy0 = Math.floor(y0 / cell);
    const cy1 = Math.floor(y1 / cell);
    for (let cx = Math.floor(x0 / cell); cx <= cx1; cx++)
      for (let cy = cy0; cy <= cy1; cy++) {
        const key = cx * 1_000_003 + cy;
        const list = this.cells.get(key);
        if (list) list.push(at);
        else this.cells.set(key, [at]);
      }
  }

  hits(r: Rect): boolean {
    const { x0, y0, x1, y1 } = r;
    const cell = this.cell;
    const boxes = this.boxes;
    const cx1 = Math.floor(x1 / cell);
    const cy0 = Math.floor(y0 / cell);
    const cy1 = Math.floor(y1 / cell);
    for (let cx = Math.floor(x0 / cell); cx <= cx1; cx++)
      for (let cy = cy0; cy <= cy1; cy++) {
        const list = this.cells.get(cx * 1_000_003 + cy);
        if (!list) continue;
        for (let i = 0; i < list.length; i++) {
          const at = list[i];
          if (boxes[at] < x1 && x0 < boxes[at + 2] && boxes[at + 1] < y1 && y0 < boxes[at + 3]) return true;
        }
      }
    return false;
  }
}

/**
 * The chats of one map ranked once, so a pan or a new selection places the names again without sorting every
 * chat again.
 */
export class ChatLabelIndex {
  readonly ranked: readonly LabelChat[];

  constructor(readonly chats: readonly LabelChat[]) {
    this.ranked = rankChats(chats, null, null);
  }

  /** This index when it was made for these very chats, else a new one. */
  static for(chats: readonly LabelChat[], kept?: ChatLabelIndex): ChatLabelIndex {
    return kept?.chats === chats ? kept : new ChatLabelIndex(chats);
  }

  /** The first `limit` chats that `keep` lets through, in the order `rankChats` gives them. */
  rankedWhere(selected: string | null, hovered: string | null, keep: (c: LabelChat) => boolean, limit: number): LabelChat[] {
    const leads = (c: LabelChat) => c.id === selected || c.id === hovered;
    // Without a selected or hovered chat none leads, and the walk below is all there is.
    const order = selected === null && hovered === null ? [] : this.ranked.filter((c) => leads(c) && keep(c));
    for (const c of this.ranked) {
      if (order.length >= limit) break;
      if (!leads(c) && keep(c)) order.push(c);
    }
    return order.slice(0, limit);
  }
}

/** The part of the world on screen at a view, for a box of this width and height. */
function screenRect(view: Transform, width: number, height: number): Rect {
  return { x0: -view.x / view.k, y0: -view.y / view.k, x1: (width - view.x) / view.k, y1: (height - view.y) / view.k };
}

/**
 * The side each labelled chat's name goes on; chats left out get no name. Only chats on screen compete. The
 * index kept for these chats, when given, saves ranking them again; the answer is the same without it.
 */
export function placeChatLabels(input: LabelInput, kept?: ChatLabelIndex): Map<string, Side> {
  const index = ChatLabelIndex.for(input.chats, kept);
  const { view, usableWidth, inset } = input;
  const k = view.k;
  const screen = screenRect(view, usableWidth, input.height ?? Infinity);
  const grid = new BoxGrid(80 / k);
  for (const p of input.projects) {
    const box = projectTagBox(p, k);
    if (overlaps(box, screen)) grid.add(box);
  }
  const { x0: sx0, y0: sy0, x1: sx1, y1: sy1 } = screen;
  const dotShown = (c: LabelChat) => c.x - c.r < sx1 && sx0 < c.x + c.r && c.y - c.r < sy1 && sy0 < c.y + c.r;
  for (const c of input.chats) {
    const x0 = c.x - c.r;
    const x1 = c.x + c.r;
    const y0 = c.y - c.r;
    const y1 = c.y + c.r;
    if (x0 < sx1 && sx0 < x1 && y0 < sy1 && sy0 < y1) grid.addBox(x0, y0, x1, y1);
  }

  const usable = (box: Rect) => {
    const left = view.x + box.x0 * k;
    const right = view.x + box.x1 * k;
    const top = view.y + box.y0 * k;
    return left > 8 && right < usableWidth - 8 && top > inset - 40;
  };
  const free = (box: Rect) => usable(box) && !grid.hits(box);

  const sides = new Map<string, Side>();
  for (const c of index.rankedWhere(input.selected, input.hovered, dotShown, MAX_CHAT_LABELS)) {
    const lead = c.id === input.selected || c.id === input.hovered;
    const w = chatLabelWidth(c, k);
    const right = sideBox(c, 'right', k, w);
    let box: Rect | null = lead || free(right) ? right : null;
    if (!box) {
      const left = sideBox(c, 'left', k, w);
      if (free(left)) box = left;
    }
    if (!box) continue;
    sides.set(c.id, box === right ? 'right' : 'left');
    grid.add(box);
  }
  // The selected chat keeps its name even when it is off screen, so its place stays marked when it comes back.
  if (input.selected && !sides.has(input.selected) && input.chats.some((c) => c.id === input.selected)) sides.set(input.selected, 'right');
  return sides;
}

/** The names placed for the view with the hovered chat's added on its right, over whatever it covers. */
export function withHovered(sides: ReadonlyMap<string, Side>, hovered: string | null): ReadonlyMap<string, Side> {
  if (hovered === null || sides.has(hovered)) return sides;
  return new Map(sides).set(hovered, 'right');
}

export const MAX_CHAT_SPOTS = 300;

export interface SpotInput {
  chats: readonly LabelChat[];
  selected: string | null;
  view: Transform;
  usableWidth: number;
  inset: number;
  height: number;
}

/**
 * The chats the keyboard reaches on the map: those whose dot lies in the free part of the screen, the ones
 * that matter most first (the selected one, then more ideas to review, then more accepted ideas), at most 300,
 * given back in the map's own order (project by project, the most recent chat first) so Tab walks them in a
 * steady order. Zooming in brings the others within reach.
 */
export function chatSpots(input: SpotInput, kept?: ChatLabelIndex): string[] {
  const { view } = input;
  const isInside = (c: LabelChat) => {
    const x = view.x + c.x * view.k;
    const y = view.y + c.y * view.k;
    return x >= 0 && x <= input.usableWidth && y >= input.inset && y <= input.height;
  };
  const inside = input.chats.filter(isInside);
  const ranked = inside.length > MAX_CHAT_SPOTS ? ChatLabelIndex.for(input.chats, kept).rankedWhere(input.selected, null, isInside, MAX_CHAT_SPOTS) : inside;
  const chosen = new Set(ranked.map((c) => c.id));
  return inside.filter((c) => chosen.has(c.id)).map((c) => c.id);
}

export interface ScreenTag {
  id: number;
  /** Its box on screen where it was drawn. */
  box: Rect;
  weight: number;
  target: boolean;
}

export interface TagPlace {
  dx: number;
  dy: number;
  hidden: boolean;
}

const TAG_GAP = 4;

const shift = (r: Rect, dx: number, dy: number): Rect => ({ x0: r.x0 + dx, y0: r.y0 + dy, x1: r.x1 + dx, y1: r.y1 + dy });

/**
 * Project tags on screen, heaviest first: a tag that overlaps an already placed one tries just above it, just
 * below, right, left and the diagonals, never further than 45 % of its width sideways or 75 % of its height up
 * or down. A tag with no free place is hidden, unless it is a drop target, which must stay visible.
 */
export function resolveTags(tags: readonly ScreenTag[]): Map<number, TagPlace> {
  const order = [...tags].sort((a, b) => b.weight - a.weight || a.id - b.id);
  const placed: Rect[] = [];
  const out = new Map<number, TagPlace>();
  const clear = (r: Rect) => !placed.some((p) => overlaps(p, r, TAG_GAP));
  for (const tag of order) {
    const { box } = tag;
    if (clear(box)) {
      placed.push(box);
      out.set(tag.id, { dx: 0, dy: 0, hidden: false });
      continue;
    }
    const w = box.x1 - box.x0;
    const h = box.y1 - box.y0;
    const other = placed.find((p) => overlaps(p, box, TAG_GAP))!;
    const up = other.y0 - TAG_GAP - box.y1;
    const down = other.y1 + TAG_GAP - box.y0;
    const right = other.x1 + TAG_GAP - box.x0;
    const left = other.x0 - TAG_GAP - box.x1;
    const candidates: [number, number][] = [
      [0, up],
      [0, down],
      [right, 0],
      [left, 0],
      [right, up],
      [left, up],
      [right, down],
      [left, down],
    ];
    let place: TagPlace | null = null;
    for (const [dx, dy] of candidates) {
      if (Math.abs(dx) > 0.45 * w || Math.abs(dy) > 0.75 * h) continue;
      const moved = shift(box, dx, dy);
      if (clear(moved)) {
        place = { dx, dy, hidden: false };
        placed.push(moved);
        break;
      }
    }
    if (!place) place = { dx: 0, dy: 0, hidden: !tag.target };
    out.set(tag.id, place);
  }
  return out;
}

/** Chat names that would sit on a placed project name give way, unless highlighted. */
export function chatTagsToHide(
  chatTags: readonly { id: string; box: Rect; highlighted: boolean }[],
  projectTags: readonly ScreenTag[],
  places: Map<number, TagPlace>,
): Set<string> {
  const shown: Rect[] = [];
  for (const tag of projectTags) {
    const place = places.get(tag.id);
    if (place && !place.hidden) shown.push(shift(tag.box, place.dx, place.dy));
  }
  const hide = new Set<string>();
  for (const c of chatTags) if (!c.highlighted && shown.some((s) => overlaps(s, c.box, 0))) hide.add(c.id);
  return hide;
}

/**
 * Group tags give way too: heaviest group first, a tag that would sit on a shown project name or on a group
 * tag kept before it is hidden, unless its group is focused. A map zoomed out to many groups keeps the names
 * that matter readable instead of stacking every tag.
 */
export function groupTagsToHide(
  groupTags: readonly { key: string; box: Rect; weight: number; keep: boolean }[],
  projectTags: readonly ScreenTag[],
  places: Map<number, TagPlace>,
): Set<string> {
  const taken: Rect[] = [];
  for (const tag of projectTags) {
    const place = places.get(tag.id);
    if (place && !place.hidden) taken.push(shift(tag.box, place.dx, place.dy));
  }
  const hide = new Set<string>();
  const order = [...groupTags].sort((a, b) => Number(b.keep) - Number(a.keep) || b.weight - a.weight || a.key.localeCompare(b.key));
  for (const g of order) {
    if (!g.keep && taken.some((t) => overlaps(t, g.box, TAG_GAP))) {
      hide.add(g.key);
      continue;
    }
    taken.push(g.box);
  }
  return hide;
}
