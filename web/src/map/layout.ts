// Where everything sits on the map before anything moves: each project is a disc whose size grows with its
// chats, linked projects are laid out together as one group, the groups are spread around the origin, and each
// project's chats spiral out from its centre (the most recently active chat closest). The result is a pure
// function of the data, so the same data always gives the same map; the user's own moves are applied on top
// (applyOffsets) and the spring simulation starts from there.

import { groupsOf } from '../app/groups';
import type { CairnMap, MapChat, MapProject } from '../shell/records';
import type { OffsetMap } from '../app/storage';

export const SPACING = 104;
export const LINKED_SPACING = 58;
export const LABEL_ROOM = 52;
export const VERTICAL_GAP = 40 + LABEL_ROOM;
export const VERTICAL_FACTOR = 3.2;
export const ROUNDS = 480;
export const PULL_ROUNDS = 360;
export const CENTRE_PULL = 0.025;
export const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));

/** Text length in characters (code points), so a name with emoji is measured as the user reads it. */
export function textLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function projectRadius(chats: number): number {
  return 40 + 22 * Math.sqrt(chats);
}

export function chatRadius(acceptedIdeas: number): number {
  return 5 + 0.7 * Math.min(acceptedIdeas, 10);
}

/** The room a project's name needs inside a group, in world units. */
export function groupLabelWidth(name: string): number {
  return (Math.max(8 * textLength(name), 70) + 16) / 0.8;
}

/** A stable phase in [0, 1) for an id, so each body drifts on its own beat across reloads. */
export function phaseOf(id: string | number, seed = 7): number {
  const text = String(id);
  let h = seed;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return (Math.abs(h) % 1000) / 1000;
}

export interface Point {
  x: number;
  y: number;
}

/**
 * Start places from a tree over the edges: the disc with the most edges is the root at the centre, each disc
 * sits `depth * unit * 2.2` out, and children share their parent's angle range by weight (leaves count 1).
 * Discs that the walk does not reach have no place (null).
 */
export function treeLayout(n: number, edges: readonly [number, number][], unit: number): (Point | null)[] {
  const places: (Point | null)[] = new Array(n).fill(null);
  if (n === 0 || edges.length === 0) return places;
  const adjacent: number[][] = Array.from({ length: n }, () => []);
  for (const [i, j] of edges) {
    if (i === j) continue;
    adjacent[i].push(j);
    adjacent[j].push(i);
  }
  let root = 0;
  for (let i = 1; i < n; i++) if (adjacent[i].length > adjacent[root].length) root = i;

  const depth = new Array<number>(n).fill(-1);
  const children: number[][] = Array.from({ length: n }, () => []);
  const order = [root];
  depth[root] = 0;
  for (let at = 0; at < order.length; at++) {
    const parent = order[at];
    for (const next of adjacent[parent]) {
      if (depth[next] !== -1) continue;
      depth[next] = depth[parent] + 1;
      children[parent].push(next);
      order.push(next);
    }
  }
  const weight = new Array<number>(n).fill(1);
  for (let at = order.length - 1; at >= 0; at--) {
    const disc = order[at];
    if (children[disc].length > 0) weight[disc] = children[disc].reduce((sum, c) => sum + weight[c], 0);
  }
  const place = (disc: number, a0: number, a1: number) => {
    const angle = (a0 + a1) / 2;
    const d = depth[disc] * unit * 2.2;
    places[disc] = { x: Math.cos(angle) * d, y: Math.sin(angle) * d };
    let start = a0;
    for (const child of children[disc]) {
      const span = ((a1 - a0) * weight[child]) / weight[disc];
      place(child, start, start + span);
      start += span;
    }
  };
  place(root, -Math.PI / 2, (3 * Math.PI) / 2);
  return places;
}

/** The distance two discs want between their centres, mixing the horizontal and the vertical need by |dx|/d, |dy|/d. */
function wantedDistance(ri: number, rj: number, wi: number, wj: number, gap: number, dx: number, dy: number, d: number): number {
  const h = Math.max(ri + rj + gap, (wi + wj) / 2 + 14);
  const v = ri + rj + VERTICAL_GAP;
  return (h * Math.abs(dx) + v * Math.abs(dy)) / d;
}

function gapOf(linked: Set<number>, n: number, i: number, j: number): number {
  return linked.size > 0 && linked.has(Math.min(i, j) * n + Math.max(i, j)) ? LINKED_SPACING : SPACING;
}

// The relaxation is split into small functions over typed arrays, each called many times, so the engine
// optimises each one as a whole early on. As one function with its loops nested, a fresh worker ran it mostly
// unoptimised: Chromium's engine compiled only the innermost loop (on-stack replacement) and left that code at
// the end of a row, some 70 times a placing ("exit from OSR'd inner loop"), so a cold placing of the large
// map's 214 projects took 480-860 ms against 220-470 ms now (web/bench/mapPlace.mjs, TRACE=1 counts them).
// Every float operation stays the same and in the same order: the places are the same to the bit.

/** Linked discs farther apart than they want are pulled together, each by the same share. */
function pullLinked(xs: Float64Array, ys: Float64Array, radii: Float64Array, widths: Float64Array, pairs: Int32Array, linked: Set<number>, n: number): void {
  for (let e = 0; e < pairs.length; e += 2) {
    const i = pairs[e];
    const j = pairs[e + 1];
    if (i === j) continue;
    const dx = xs[j] - xs[i];
    const dy = ys[j] - ys[i];
    const d = Math.hypot(dx, dy) || 1;
    const want = wantedDistance(radii[i], radii[j], widths[i], widths[j], gapOf(linked, n, i, j), dx, dy, d);
    if (d <= want) continue;
    const f = ((d - want) / 2 / d) * 0.35;
    xs[i] += dx * f;
    ys[i] += dy * f;
    xs[j] -= dx * f;
    ys[j] -= dy * f;
  }
}

function pullToCentre(xs: Float64Array, ys: Float64Array, n: number, pull: number): void {
  for (let i = 0; i < n; i++) {
    xs[i] -= xs[i] * pull;
    ys[i] -= ys[i] * pull * VERTICAL_FACTOR;
  }
}

/** Disc i and each later disc closer than they want are pushed apart, each by half the shortfall. */
function pushRow(xs: Float64Array, ys: Float64Array, radii: Float64Array, widths: Float64Array, linked: Set<number>, n: number, reach: number, i: number): void {
  for (let j = i + 1; j < n; j++) {
    let dx = xs[j] - xs[i];
    let dy = ys[j] - ys[i];
    if (dx >= reach || dx <= -reach || dy >= reach || dy <= -reach) continue;
    let d = Math.sqrt(dx * dx + dy * dy);
    if (d < 0.01) {
      dx = 1;
      dy = 0;
      d = 1;
    }
    const want = wantedDistance(radii[i], radii[j], widths[i], widths[j], gapOf(linked, n, i, j), dx, dy, d);
    if (d >= want) continue;
    const f = (want - d) / 2 / d;
    xs[i] -= dx * f;
    ys[i] -= dy * f;
    xs[j] += dx * f;
    ys[j] += dy * f;
  }
}

/** Whether two sets of numbers, read as their bits, are the same (so +0 and -0 differ). */
function sameBits(now: Int32Array, before: Int32Array): boolean {
  for (let i = 0; i < now.length; i++) if (now[i] !== before[i]) return false;
  return true;
}

/**
 * Places n discs around the origin without overlap: linked discs closer (58) than unlinked ones (104), more
 * room vertically for the labels above them, names never covering each other. A fixed number of relaxation
 * rounds keeps it deterministic; the box of all discs (with label room on top) ends centred on the origin.
 */
export function layoutDiscs(
  radiiIn: readonly number[],
  edges: readonly [number, number][] = [],
  labelWidths?: readonly number[],
): Point[] {
  const n = radiiIn.length;
  if (n === 0) return [];
  const unit = radiiIn.reduce((s, r) => s + r, 0) / n + SPACING / 2;
  const tree = treeLayout(n, edges, unit);
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const at = tree[i];
    if (at) {
      xs[i] = at.x;
      ys[i] = at.y;
    } else {
      const d = 1.2 * unit * Math.sqrt(i);
      const angle = i * GOLDEN_ANGLE;
      xs[i] = Math.cos(angle) * d * Math.sqrt(VERTICAL_FACTOR);
      ys[i] = (Math.sin(angle) * d) / Math.sqrt(VERTICAL_FACTOR);
    }
  }
  const radii = Float64Array.from(radiiIn);
  const widths = labelWidths ? Float64Array.from(labelWidths) : new Float64Array(n);
  const linked = new Set<number>();
  const pairs = new Int32Array(2 * edges.length);
  edges.forEach(([i, j], e) => {
    linked.add(Math.min(i, j) * n + Math.max(i, j));
    pairs[2 * e] = i;
    pairs[2 * e + 1] = j;
  });
  // No pair wants more than sqrt(2) times its larger need (the wanted distance is a mix of the horizontal and
  // the vertical need weighted by |dx|/d and |dy|/d): pairs farther apart along either axis are skipped
  // without a square root, which is most pairs of a large map.
  let rmax = -Infinity;
  let wmax = -Infinity;
  for (let i = 0; i < n; i++) {
    rmax = Math.max(rmax, radii[i]);
    wmax = Math.max(wmax, widths[i]);
  }
  const reach = Math.SQRT2 * Math.max(2 * rmax + SPACING, wmax + 14, 2 * rmax + VERTICAL_GAP) + 1;

  // Two shortcuts with the very same places, for the small groups that most projects of a large map are in
  // (the map data's 285 projects: 165 alone, 60 pairs, each group laid out in its own 480 rounds): a disc alone
  // has no pair to pull or push, so of its rounds only the pull to the centre moves it; and once the centre
  // no longer pulls, a round is the same function of the places every time, so a round that moves nothing
  // leaves every later round nothing to move (45 of the 60 pairs are still from their first such round on).
  // The map data's first frame in the window, three quiet pairs: 417, 599 and 665 ms with them against 750, 776
  // and 574 ms without (bench/README.md, "The map data's first frame: where the layout worker's time goes").
  if (n === 1) {
    for (let round = 0; round < PULL_ROUNDS; round++) pullToCentre(xs, ys, n, CENTRE_PULL);
  } else {
    const xBits = new Int32Array(xs.buffer);
    const yBits = new Int32Array(ys.buffer);
    const lastX = new Int32Array(2 * n);
    const lastY = new Int32Array(2 * n);
    for (let round = 0; round < ROUNDS; round++) {
      const pulled = round < PULL_ROUNDS;
      if (!pulled) {
        lastX.set(xBits);
        lastY.set(yBits);
      }
      pullLinked(xs, ys, radii, widths, pairs, linked, n);
      if (pulled) pullToCentre(xs, ys, n, CENTRE_PULL);
      for (let i = 0; i < n; i++) pushRow(xs, ys, radii, widths, linked, n, reach, i);
      if (!pulled && sameBits(xBits, lastX) && sameBits(yBits, lastY)) break;
    }
  }

  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (let i = 0; i < n; i++) {
    x0 = Math.min(x0, xs[i] - radii[i]);
    x1 = Math.max(x1, xs[i] + radii[i]);
    y0 = Math.min(y0, ys[i] - radii[i] - LABEL_ROOM);
    y1 = Math.max(y1, ys[i] + radii[i]);
  }
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const out: Point[] = [];
  for (let i = 0; i < n; i++) out.push({ x: xs[i] - cx, y: ys[i] - cy });
  return out;
}

export interface ChatNode {
  chat: MapChat;
  x: number;
  y: number;
  r: number;
}

export interface Cluster {
  project: MapProject;
  x: number;
  y: number;
  r: number;
  chats: ChatNode[];
}

export interface Bounds {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface MapLayout {
  /** One per project, in ascending project id. */
  clusters: Cluster[];
  byChat: Map<string, { node: ChatNode; cluster: Cluster }>;
  byProject: Map<number, Cluster>;
  bounds: Bounds;
}

/** The extent of the clusters with room for their names beside them, or a small square for an empty map. */
export function layoutBounds(clusters: readonly Cluster[]): Bounds {
  if (clusters.length === 0) return { x0: -100, y0: -100, x1: 100, y1: 100 };
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const c of clusters) {
    x0 = Math.min(x0, c.x - c.r - 70);
    x1 = Math.max(x1, c.x + c.r + 70);
    y0 = Math.min(y0, c.y - c.r);
    y1 = Math.max(y1, c.y + c.r);
  }
  return { x0: x0 - 24, y0: y0 - 24, x1: x1 + 24, y1: y1 + 24 };
}

function indexLayout(clusters: Cluster[]): MapLayout {
  const byChat = new Map<string, { node: ChatNode; cluster: Cluster }>();
  const byProject = new Map<number, Cluster>();
  for (const cluster of clusters) {
    byProject.set(cluster.project.id, cluster);
    for (const node of cluster.chats) byChat.set(node.chat.id, { node, cluster });
  }
  return { clusters, byChat, byProject, bounds: layoutBounds(clusters) };
}

type LayoutInput = Pick<CairnMap, 'projects' | 'chats' | 'links'>;

/** What the places of the projects depend on: each project's id, name and number of chats, and the links. */
export interface PlaceInput {
  projects: Array<{ id: number; name: string; chats: number }>;
  links: Array<{ a: number; b: number }>;
}

export function placeInputOf(data: LayoutInput): PlaceInput {
  const counts = new Map<number, number>();
  for (const chat of data.chats) counts.set(chat.project_id, (counts.get(chat.project_id) ?? 0) + 1);
  return {
    projects: data.projects.map((p) => ({ id: p.id, name: p.name, chats: counts.get(p.id) ?? 0 })),
    links: data.links.map(({ a, b }) => ({ a, b })),
  };
}

/** Equal keys give equal places: a refresh that changes only counts of ideas keeps the places it has. */
export function placeKey(input: PlaceInput): string {
  const projects = input.projects.map((p) => `${p.id}:${p.chats}:${p.name}`).join('\u0001');
  return `${projects}|${input.links.map((l) => `${l.a}-${l.b}`).join(',')}`;
}

/**
 * Where each project's centre goes: every linked group laid out on its own, then the groups spread around the
 * origin. This is the costly part of a layout (a few hundred projects take most of a second), so a large map
 * runs it away from the page's thread and keeps it while the projects stay the same.
 */
export function placeProjects(input: PlaceInput): Map<number, Point> {
  const groups = groupsOf(input.projects, input.links);
  const groupIndex = new Map<number, number>();
  groups.forEach((members, g) => members.forEach((id) => groupIndex.set(id, g)));
  const sorted = [...input.projects].sort((a, b) => a.id - b.id);
  const byId = new Map(sorted.map((p) => [p.id, p]));
  const radius = (id: number) => projectRadius(byId.get(id)?.chats ?? 0);

  // Each group on its own, in the order the sorted projects first meet them.
  const groupOrder: number[] = [];
  const seen = new Set<number>();
  for (const p of sorted) {
    const g = groupIndex.get(p.id)!;
    if (!seen.has(g)) {
      seen.add(g);
      groupOrder.push(g);
    }
  }
  const inner = new Map<number, Point>();
  const groupRadii: number[] = [];
  for (const g of groupOrder) {
    const members = groups[g];
    const index = new Map(members.map((id, i) => [id, i]));
    const edges: [number, number][] = [];
    for (const { a, b } of input.links) {
      const i = index.get(a);
      const j = index.get(b);
      if (i !== undefined && j !== undefined) edges.push([i, j]);
    }
    const radii = members.map(radius);
    const places = layoutDiscs(
      radii,
      edges,
      members.map((id) => groupLabelWidth(byId.get(id)!.name)),
    );
    let groupRadius = 0;
    members.forEach((id, i) => {
      inner.set(id, places[i]);
      groupRadius = Math.max(groupRadius, Math.hypot(places[i].x, places[i].y) + radii[i]);
    });
    groupRadii.push(groupRadius);
  }
  const groupPlaces = layoutDiscs(groupRadii);
  const out = new Map<number, Point>();
  groupOrder.forEach((g, i) => {
    for (const id of groups[g]) {
      const at = inner.get(id)!;
      out.set(id, { x: groupPlaces[i].x + at.x, y: groupPlaces[i].y + at.y });
    }
  });
  return out;
}

/** The layout of the data, with the projects' places given (worked out elsewhere) or worked out here. */
export function layoutMap(data: LayoutInput, places: ReadonlyMap<number, Point> = placeProjects(placeInputOf(data))): MapLayout {
  const chatsOf = new Map<number, MapChat[]>();
  for (const chat of data.chats) {
    const list = chatsOf.get(chat.project_id);
    if (list) list.push(chat);
    else chatsOf.set(chat.project_id, [chat]);
  }
  const sorted = [...data.projects].sort((a, b) => a.id - b.id);
  const clusters: Cluster[] = sorted.map((project) => {
    const { x, y } = places.get(project.id) ?? { x: 0, y: 0 };
    const chats = chatsOf.get(project.id) ?? [];
    const r = projectRadius(chats.length);
    const step = (r - 20) / Math.sqrt(chats.length + 0.6);
    return {
      project,
      x,
      y,
      r,
      chats: chats.map((chat, i) => {
        const d = step * Math.sqrt(i + 0.6);
        const angle = i * GOLDEN_ANGLE + 0.7 * project.id;
        return { chat, x: x + Math.cos(angle) * d, y: y + Math.sin(angle) * d, r: chatRadius(chat.ideas) };
      }),
    };
  });
  return indexLayout(clusters);
}

/**
 * The layout with the user's own moves: a cluster by its project's offset, a chat by its project's offset plus
 * its own. Without any offset the layout is handed back as it is.
 */
export function applyOffsets(layout: MapLayout, projects: OffsetMap, chats: OffsetMap): MapLayout {
  if (Object.keys(projects).length === 0 && Object.keys(chats).length === 0) return layout;
  const clusters = layout.clusters.map((c) => {
    const po = projects[String(c.project.id)] ?? { x: 0, y: 0 };
    return {
      ...c,
      x: c.x + po.x,
      y: c.y + po.y,
      chats: c.chats.map((node) => {
        const co = chats[node.chat.id] ?? { x: 0, y: 0 };
        return { ...node, x: node.x + po.x + co.x, y: node.y + po.y + co.y };
      }),
    };
  });
  return indexLayout(clusters);
}

/** Drops the offsets of projects and chats that are no longer on the map, so stored copies do not grow. */
export function pruneOffsets(offsets: OffsetMap, known: (id: string) => boolean): OffsetMap {
  const out: OffsetMap = {};
  for (const [id, at] of Object.entries(offsets)) if (known(id)) out[id] = at;
  return out;
}
