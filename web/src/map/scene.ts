// What the map's canvas shows, as plain data: group frames, glows, share arrows, clusters, the curves to their
// chats, the chat dots, ripples, the arrows of a share drag and the cut button, each with its place in world
// units and its colour (a palette slot and an opacity). `buildScene` makes it from the bodies and the marks of
// the moment; the canvas draws it and `hitTest` answers what lies under the pointer, so both the look and the
// gestures are checked here without a browser. A view change only draws the same scene again.

import { auraRadius, groupFrame, shareArrow, shareKey, type Arrow } from './geometry';
import type { Bounds, MapLayout, Point } from './layout';
import type { ChatBody, ProjectBody } from './physics';
import type { DragMarks, DragMode } from './drag';
import type { Ripple } from './ripples';
import { groupKey } from '../app/groups';

/** Where the map's own moving parts are: the simulation's bodies and each project's reach. */
export interface SceneBodies {
  projects: ReadonlyMap<number, ProjectBody>;
  chats: ReadonlyMap<string, ChatBody>;
  reach: (project: number) => number;
}

export interface SceneDrop {
  /** The chat a share drag starts from (null for a project drag). */
  chat: string | null;
  from: number;
  targets: readonly number[];
  mode: DragMode;
  marks: DragMarks;
}

/** What is marked at the moment: selection, hover, focus, a running drag and the ripples. */
export interface SceneMarks {
  selected: string | null;
  hoveredChat: string | null;
  hoveredProject: number | null;
  hoveredShare: string | null;
  focusedGroup: string | null;
  /** A project dragged out of its group: its frame leaves it out. */
  leaving: number | null;
  /** The pointer is over the global dock: chats with global ideas stand out. */
  dockHover: boolean;
  drop: SceneDrop | null;
  ripples: readonly Ripple[];
}

export interface SceneInput {
  layout: MapLayout;
  bodies: SceneBodies;
  groups: readonly number[][];
  links: readonly { a: number; b: number }[];
  shares: readonly { chat: string; to: number }[];
  marks: SceneMarks;
  /** The view's scale: frames, the cut button and the fading of arrows depend on it. */
  k: number;
  /** The palette slot of a project. */
  slot: (project: number) => number;
}

export interface SceneFrame {
  key: string;
  members: number[];
  box: Bounds;
  radius: number;
  slot: number;
  fill: number;
  focused: boolean;
}

export interface SceneGlow {
  x: number;
  y: number;
  r: number;
  slot: number;
}

export interface SceneShare {
  key: string;
  chat: string;
  /** The project of the chat it starts from. */
  from: number;
  to: number;
  slot: number;
  /** The selected or hovered chat or project is one of its ends: drawn strong at every zoom. */
  hot: boolean;
  arrow: Arrow;
}

export interface SceneCluster {
  id: number;
  x: number;
  y: number;
  reach: number;
  slot: number;
  lit: boolean;
  target: boolean;
  picked: boolean;
  blocked: boolean;
  dim: boolean;
}

export interface SceneChat {
  id: string;
  project: number;
  x: number;
  y: number;
  r: number;
  slot: number;
  selected: boolean;
  dim: boolean;
  global: boolean;
  /** The pointer is over the dock: chats without global ideas step back, those with global ideas stand out. */
  faded: boolean;
  ripple: Ripple['kind'] | null;
}

export interface Scene {
  frames: SceneFrame[];
  glows: SceneGlow[];
  shares: SceneShare[];
  clusters: SceneCluster[];
  chats: SceneChat[];
  dragArrows: Array<{ to: number; slot: number; arrow: Arrow }>;
  /** The cut button of the hovered share, in world units; drawn at a constant size on screen. */
  cut: Point | null;
}

export const CHAT_HIT = 7;
/** Half the width of a share's hit line, in screen pixels. */
export const SHARE_HIT_PX = 7;
export const CUT_RADIUS_PX = 10;

/**
 * How strongly a share arrow that nothing marks is drawn at a scale: fully from 0.5 up, fading below that to
 * a trace, so a map zoomed out to show hundreds of projects is not a tangle of lines.
 */
export function shareStrength(k: number): number {
  if (k >= 0.5) return 1;
  return Math.max(0.12, (k - 0.05) / 0.45);
}

/** The frame around a group's members still in it (one leaving is left out). */
export function frameOf(bodies: SceneBodies, members: readonly number[], leaving: number | null, k: number): Bounds | null {
  const inside: Array<{ x: number; y: number; reach: number }> = [];
  for (const id of members) {
    if (id === leaving) continue;
    const p = bodies.projects.get(id);
    if (p) inside.push({ x: p.x, y: p.y, reach: bodies.reach(id) });
  }
  return groupFrame(inside, k);
}

export function buildScene(input: SceneInput): Scene {
  const { layout, bodies, marks, k, slot } = input;
  const drop = marks.drop;
  const reach = new Map<number, number>();
  const reachOf = (id: number) => {
    let r = reach.get(id);
    if (r === undefined) reach.set(id, (r = bodies.reach(id)));
    return r;
  };
  const selectedProject = marks.selected ? (bodies.chats.get(marks.selected)?.project ?? null) : null;
  const hoveredProject = marks.hoveredChat ? (bodies.chats.get(marks.hoveredChat)?.project ?? null) : marks.hoveredProject;

  const frames: SceneFrame[] = [];
  for (const members of input.groups) {
    if (members.length < 2) continue;
    const box = frameOf(bodies, members, marks.leaving, k);
    if (!box) continue;
    const key = groupKey(members);
    const target = drop?.mode === 'connect' && drop.targets.some((t) => members.includes(t));
    frames.push({ key, members: [...members], box, radius: 26 / k, slot: slot(members[0]), fill: target ? 0.1 : 0.05, focused: marks.focusedGroup === key });
  }

  const glows: SceneGlow[] = [];
  for (const { a, b } of input.links) {
    const pa = bodies.projects.get(a);
    const pb = bodies.projects.get(b);
    if (!pa || !pb) continue;
    for (const at of [0.25, 0.5, 0.75]) {
      const r = reachOf(a) + (reachOf(b) - reachOf(a)) * at;
      glows.push({ x: pa.x + (pb.x - pa.x) * at, y: pa.y + (pb.y - pa.y) * at, r: 0.85 * auraRadius(r), slot: slot(a) });
    }
  }
  for (const c of layout.clusters) {
    const p = bodies.projects.get(c.project.id);
    if (p) glows.push({ x: p.x, y: p.y, r: auraRadius(reachOf(p.id)), slot: slot(p.id) });
  }

  const shares: SceneShare[] = [];
  let cut: Point | null = null;
  for (const s of input.shares) {
    const chat = bodies.chats.get(s.chat);
    const target = bodies.projects.get(s.to);
    if (!chat || !target) continue;
    const arrow = shareArrow(chat, target, reachOf(s.to));
    if (!arrow) continue;
    const key = shareKey(s.chat, s.to);
    const ends = (id: number | null) => id !== null && (id === s.to || id === chat.project);
    const hot =
      marks.selected === s.chat || marks.hoveredChat === s.chat || marks.hoveredShare === key || ends(selectedProject) || ends(hoveredProject);
    shares.push({ key, chat: s.chat, from: chat.project, to: s.to, slot: slot(chat.project), hot, arrow });
    if (marks.hoveredShare === key && !drop) cut = arrow.mid;
  }

  const clusters: SceneCluster[] = [];
  const chats: SceneChat[] = [];
  const rippling = new Map<string, Ripple['kind']>();
  for (const r of marks.ripples) if (!rippling.has(r.chat) || r.kind === 'global') rippling.set(r.chat, r.kind);
  const dimChats = new Set(drop?.marks.dimChats ?? []);
  for (const c of layout.clusters) {
    const id = c.project.id;
    const p = bodies.projects.get(id);
    if (!p) continue;
    const target = drop?.targets.includes(id) ?? false;
    const lifted = drop !== null && drop.chat === null && drop.from === id;
    clusters.push({
      id,
      x: p.x,
      y: p.y,
      reach: reachOf(id),
      slot: slot(id),
      lit: selectedProject === id || target || lifted,
      target,
      picked: drop?.marks.picked.includes(id) ?? false,
      blocked: drop?.marks.blocked.includes(id) ?? false,
      dim: drop?.marks.dim.includes(id) ?? false,
    });
    for (const n of c.chats) {
      const b = bodies.chats.get(n.chat.id);
      if (!b) continue;
      const global = n.chat.global_ideas > 0;
      chats.push({
        id: b.id,
        project: id,
        x: b.x,
        y: b.y,
        r: b.r,
        slot: slot(id),
        selected: b.id === marks.selected,
        dim: dimChats.has(id),
        global,
        faded: marks.dockHover && !global,
        ripple: rippling.get(b.id) ?? null,
      });
    }
  }

  const dragArrows: Scene['dragArrows'] = [];
  if (drop?.chat) {
    const chat = bodies.chats.get(drop.chat);
    for (const to of drop.targets) {
      const target = bodies.projects.get(to);
      const arrow = chat && target ? shareArrow(chat, target, reachOf(to)) : null;
      if (arrow) dragArrows.push({ to, slot: slot(drop.from), arrow });
    }
  }

  return { frames, glows, shares, clusters, chats, dragArrows, cut };
}

/** The marks of the pointer's hover: they change on every move, so they are drawn apart from the rest. */
export type HoverMarks = Pick<SceneMarks, 'hoveredChat' | 'hoveredProject' | 'hoveredShare' | 'drop'>;

/** What the hover adds over a scene built without it: the shares it makes strong and the cut button. */
export interface HoverLayer {
  shares: SceneShare[];
  cut: Point | null;
}

/** The marks without the hover: the scene that a pointer move leaves as it is. */
export function withoutHover<M extends SceneMarks>(marks: M): M {
  return { ...marks, hoveredChat: null, hoveredProject: null, hoveredShare: null };
}

/**
 * The hover's layer over `base` (a scene built from `withoutHover` marks): together they show what
 * `buildScene` with the hover shows. Only the shares the hover makes strong are in it, not those the
 * selection already does; the cut button is the hovered share's middle, the very point of the base scene,
 * so the hit test finds the share by it.
 */
export function hoverLayer(base: Scene, marks: HoverMarks): HoverLayer {
  const layer: HoverLayer = { shares: [], cut: null };
  const { hoveredChat, hoveredShare } = marks;
  if (hoveredChat === null && hoveredShare === null && marks.hoveredProject === null) return layer;
  const project = hoveredChat !== null ? (base.chats.find((c) => c.id === hoveredChat)?.project ?? null) : marks.hoveredProject;
  for (const s of base.shares) {
    if (s.hot) continue;
    if (s.chat === hoveredChat || s.key === hoveredShare || (project !== null && (s.from === project || s.to === project))) layer.shares.push(s);
  }
  if (hoveredShare !== null && !marks.drop) layer.cut = base.shares.find((s) => s.key === hoveredShare)?.arrow.mid ?? null;
  return layer;
}

/** The scene the pointer is tested against: the base with the hover's cut button. */
export function withHover(base: Scene, layer: HoverLayer): Scene {
  return layer.cut ? { ...base, cut: layer.cut } : base;
}

/** What lies under a point: a chat, else a project's cluster, else the background with the share line or frame. */
export interface Hit {
  chat: string | null;
  project: number | null;
  share: string | null;
  frame: number[] | null;
}

const distanceToSegment = (p: Point, a: Point, b: Point) => {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l = dx * dx + dy * dy;
  const u = l === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l));
  return Math.hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
};

const ARROW_STEPS = 16;

/** How far a point is from a share's curve. */
export function distanceToArrow(p: Point, arrow: Arrow): number {
  const { start: s, control: c, end: e } = arrow;
  let best = Infinity;
  let prev = s;
  for (let i = 1; i <= ARROW_STEPS; i++) {
    const u = i / ARROW_STEPS;
    const v = 1 - u;
    const at = { x: v * v * s.x + 2 * v * u * c.x + u * u * e.x, y: v * v * s.y + 2 * v * u * c.y + u * u * e.y };
    best = Math.min(best, distanceToSegment(p, prev, at));
    prev = at;
  }
  return best;
}

/** The topmost thing under a world point at scale k, drawn last wins, as the drawing stacks them. */
export function hitTest(scene: Scene, p: Point, k: number): Hit {
  const hit: Hit = { chat: null, project: null, share: null, frame: null };
  for (let i = scene.chats.length - 1; i >= 0; i--) {
    const c = scene.chats[i];
    const r = c.r + CHAT_HIT;
    const dx = p.x - c.x;
    const dy = p.y - c.y;
    if (dx * dx + dy * dy <= r * r) {
      hit.chat = c.id;
      return hit;
    }
  }
  for (let i = scene.clusters.length - 1; i >= 0; i--) {
    const c = scene.clusters[i];
    if (Math.hypot(p.x - c.x, p.y - c.y) <= c.reach) {
      hit.project = c.id;
      return hit;
    }
  }
  hit.share = shareAt(scene, p, k);
  for (let i = scene.frames.length - 1; i >= 0 && hit.frame === null; i--) {
    const { box, members } = scene.frames[i];
    if (p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 && p.y <= box.y1) hit.frame = members;
  }
  return hit;
}

/** The share whose line (or, while one is hovered, whose cut button) lies under a point. */
export function shareAt(scene: Scene, p: Point, k: number): string | null {
  if (scene.cut && Math.hypot(p.x - scene.cut.x, p.y - scene.cut.y) <= CUT_RADIUS_PX / k) {
    const hovered = scene.shares.find((s) => s.arrow.mid === scene.cut);
    if (hovered) return hovered.key;
  }
  const slack = SHARE_HIT_PX / k;
  for (let i = scene.shares.length - 1; i >= 0; i--) {
    const { arrow, key } = scene.shares[i];
    const { start: s, control: c, end: e } = arrow;
    if (p.x < Math.min(s.x, c.x, e.x) - slack || p.x > Math.max(s.x, c.x, e.x) + slack) continue;
    if (p.y < Math.min(s.y, c.y, e.y) - slack || p.y > Math.max(s.y, c.y, e.y) + slack) continue;
    if (distanceToArrow(p, arrow) <= slack) return key;
  }
  return null;
}
