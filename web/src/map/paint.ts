// Writes the simulation's positions straight into the drawn elements, every frame, without a re-render: the
// components draw each element once with a data marker, `collect` finds them after each drawing, and `paint`
// sets their attributes from the bodies and the view transform. So a drifting map with thousands of chats
// costs attribute writes, not component updates.

import { auraRadius, chatCurve, groupFrame, shareArrow } from './geometry';
import type { MapPhysics } from './physics';
import type { Transform } from './transform';

export interface PaintExtras {
  view: Transform;
  /** Screen shifts of project tags that moved clear of a heavier one. */
  tagShifts: Map<number, { dx: number; dy: number }>;
  /** A project being dragged out of its group: its frame leaves it out. */
  leaving: number | null;
  hoveredShare: string | null;
}

interface Collected {
  world: SVGGElement | null;
  /** The drawing and the names layer: a pan moves them as they are, without drawing them again. */
  layers: Array<HTMLElement | SVGElement>;
  glows: Array<[SVGCircleElement, number]>;
  linkGlows: Array<[SVGCircleElement, number, number, number]>;
  halos: Array<[SVGCircleElement, number]>;
  curves: Array<[SVGPathElement, string]>;
  chats: Array<[SVGGElement, string]>;
  frames: Array<[SVGRectElement, number[]]>;
  shares: Array<[SVGGElement, string, number, SVGPathElement[]]>;
  dragArrows: Array<[SVGPathElement, string, number]>;
  cut: SVGGElement | null;
  projectTags: Array<[HTMLElement, number]>;
  chatTags: Array<[HTMLElement, string, 'right' | 'left']>;
  groupTags: Array<[HTMLElement, number[]]>;
}

const ids = (text: string | null) => (text ? text.split('-').map(Number) : []);

function all<T extends Element>(root: Element, selector: string): T[] {
  return Array.from(root.querySelectorAll<T>(selector));
}

export class Painter {
  private found: Collected | null = null;
  /** The view the drawing and the names were last put in place for. */
  private placedFor: Transform | null = null;

  constructor(private root: () => HTMLElement | null) {}

  /** Finds the drawn elements by their markers; call after every drawing. */
  collect(): void {
    const root = this.root();
    this.placedFor = null;
    if (!root) {
      this.found = null;
      return;
    }
    this.found = {
      world: root.querySelector('[data-world]'),
      layers: all<HTMLElement | SVGElement>(root, '.map-svg, .map-labels'),
      glows: all<SVGCircleElement>(root, '[data-glow]').map((e) => [e, Number(e.dataset.glow)]),
      linkGlows: all<SVGCircleElement>(root, '[data-link-glow]').map((e) => [
        e,
        Number(e.dataset.a),
        Number(e.dataset.b),
        Number(e.dataset.at),
      ]),
      halos: all<SVGCircleElement>(root, '[data-halo]').map((e) => [e, Number(e.dataset.halo)]),
      curves: all<SVGPathElement>(root, '[data-curve]').map((e) => [e, e.dataset.curve!]),
      chats: all<SVGGElement>(root, 'g[data-chat]').map((e) => [e, e.dataset.chat!]),
      frames: all<SVGRectElement>(root, '[data-frame]').map((e) => [e, ids(e.dataset.frame!)]),
      shares: all<SVGGElement>(root, '[data-share]').map((e) => [
        e,
        e.dataset.from!,
        Number(e.dataset.to),
        all<SVGPathElement>(e, 'path'),
      ]),
      dragArrows: all<SVGPathElement>(root, '[data-drag-arrow]').map((e) => [e, e.dataset.from!, Number(e.dataset.to)]),
      cut: root.querySelector('[data-cut]'),
      projectTags: all<HTMLElement>(root, '[data-project-tag]').map((e) => [e, Number(e.dataset.projectTag)]),
      chatTags: all<HTMLElement>(root, '[data-chat-tag]').map((e) => [
        e,
        e.dataset.chatTag!,
        e.dataset.side === 'left' ? 'left' : 'right',
      ]),
      groupTags: all<HTMLElement>(root, '[data-group-tag]').map((e) => [e, ids(e.dataset.groupTag!)]),
    };
  }

  paint(physics: MapPhysics, extras: PaintExtras): void {
    const f = this.found;
    if (!f) return;
    const { view } = extras;
    const { k } = view;
    this.placeWorld(view);

    const reachOf = reachMemo(physics);

    for (const [e, id] of f.glows) {
      const p = physics.projects.get(id);
      if (!p) continue;
      e.setAttribute('cx', String(p.x));
      e.setAttribute('cy', String(p.y));
      e.setAttribute('r', String(auraRadius(reachOf(id))));
    }
    for (const [e, a, b, at] of f.linkGlows) {
      const pa = physics.projects.get(a);
      const pb = physics.projects.get(b);
      if (!pa || !pb) continue;
      const r = reachOf(a) + (reachOf(b) - reachOf(a)) * at;
      e.setAttribute('cx', String(pa.x + (pb.x - pa.x) * at));
      e.setAttribute('cy', String(pa.y + (pb.y - pa.y) * at));
      e.setAttribute('r', String(0.85 * auraRadius(r)));
    }
    for (const [e, id] of f.halos) {
      const p = physics.projects.get(id);
      if (!p) continue;
      e.setAttribute('cx', String(p.x));
      e.setAttribute('cy', String(p.y));
      e.setAttribute('r', String(reachOf(id)));
    }
    for (const [e, id] of f.curves) {
      const c = physics.chats.get(id);
      const p = c && physics.projects.get(c.project);
      if (!c || !p) continue;
      e.setAttribute('d', chatCurve(p, c));
    }
    for (const [e, id] of f.chats) {
      const c = physics.chats.get(id);
      if (c) e.setAttribute('transform', `translate(${c.x} ${c.y})`);
    }
    this.paintFrames(physics, extras, reachOf);
    let cutAt: { x: number; y: number } | null = null;
    for (const [e, from, to, paths] of f.shares) {
      const c = physics.chats.get(from);
      const p = physics.projects.get(to);
      const arrow = c && p ? shareArrow(c, p, reachOf(to)) : null;
      e.style.display = arrow ? '' : 'none';
      if (!arrow) continue;
      for (const path of paths) path.setAttribute('d', arrow.path);
      if (extras.hoveredShare === `${from}>${to}`) cutAt = arrow.mid;
    }
    for (const [e, from, to] of f.dragArrows) {
      const c = physics.chats.get(from);
      const p = physics.projects.get(to);
      const arrow = c && p ? shareArrow(c, p, reachOf(to)) : null;
      e.setAttribute('d', arrow?.path ?? '');
    }
    if (f.cut) {
      f.cut.style.display = cutAt ? '' : 'none';
      if (cutAt) f.cut.setAttribute('transform', `translate(${cutAt.x} ${cutAt.y}) scale(${1 / k})`);
    }

    this.paintTags(physics, extras, reachOf);
  }

  /**
   * Only what a new view changes: the drawing's transform and the names over it. Panning and zooming call
   * this instead of a full paint, since the bodies themselves did not move.
   */
  paintView(physics: MapPhysics, extras: PaintExtras): void {
    const f = this.found;
    if (!f) return;
    const { view } = extras;
    // A pan keeps the scale: the drawing and the names, as drawn for the last view, are moved by the change
    // as a whole. While moved, each of the two is a layer of its own, so a pan step costs no drawing at all;
    // the next full paint draws the world in place and drops the layers again.
    const at = this.placedFor;
    if (at && at.k === view.k) {
      const shift = `translate(${view.x - at.x}px, ${view.y - at.y}px)`;
      for (const layer of f.layers) {
        layer.style.willChange = 'transform';
        layer.style.transform = shift;
      }
      return;
    }
    this.placeWorld(view);
    const reachOf = reachMemo(physics);
    this.paintTags(physics, extras, reachOf);
    // The cut button keeps its size on screen.
    if (f.cut && f.cut.style.display !== 'none') {
      const at = /translate\(([^ ]+) ([^)]+)\)/.exec(f.cut.getAttribute('transform') ?? '');
      if (at) f.cut.setAttribute('transform', `translate(${at[1]} ${at[2]}) scale(${1 / view.k})`);
    }
    this.paintFrames(physics, extras, reachOf);
  }

  /** Draws the world for this view, so the layers sit where they belong. */
  private placeWorld(view: Transform): void {
    const f = this.found!;
    f.world?.setAttribute('transform', `translate(${view.x} ${view.y}) scale(${view.k})`);
    for (const layer of f.layers) {
      layer.style.transform = '';
      layer.style.willChange = '';
    }
    this.placedFor = { ...view };
  }

  /** The group frames around their members' clusters at this scale. */
  private paintFrames(physics: MapPhysics, extras: PaintExtras, reachOf: (id: number) => number): void {
    const { k } = extras.view;
    for (const [e, members] of this.found!.frames) {
      const frame = frameOf(physics, members, extras.leaving, k, reachOf);
      if (!frame) continue;
      e.setAttribute('x', String(frame.x0));
      e.setAttribute('y', String(frame.y0));
      e.setAttribute('width', String(frame.x1 - frame.x0));
      e.setAttribute('height', String(frame.y1 - frame.y0));
      e.setAttribute('rx', String(26 / k));
    }
  }

  private paintTags(physics: MapPhysics, extras: PaintExtras, reachOf: (id: number) => number): void {
    const f = this.found!;
    const { view } = extras;
    const { k } = view;
    const sx = (x: number) => view.x + x * k;
    const sy = (y: number) => view.y + y * k;
    for (const [e, id] of f.projectTags) {
      const p = physics.projects.get(id);
      if (!p) continue;
      const shift = extras.tagShifts.get(id);
      const x = sx(p.x) + (shift?.dx ?? 0);
      const y = sy(p.y - reachOf(id)) - 8 + (shift?.dy ?? 0);
      e.style.transform = `translate(${x}px, ${y}px) translate(-50%, -100%)`;
    }
    for (const [e, id, side] of f.chatTags) {
      const c = physics.chats.get(id);
      if (!c) continue;
      const x = side === 'right' ? sx(c.x + c.r) + 6 : sx(c.x - c.r) - 6;
      e.style.transform = `translate(${x}px, ${sy(c.y)}px) translate(${side === 'right' ? '0' : '-100%'}, -50%)`;
    }
    for (const [e, members] of f.groupTags) {
      const frame = frameOf(physics, members, extras.leaving, k, reachOf);
      if (!frame) continue;
      e.style.transform = `translate(${sx(frame.x0) + 18}px, ${sy(frame.y0)}px) translate(0, -50%)`;
    }
  }

  /** The screen boxes of the project and chat tags as painted, for the collision pass. */
  tagBoxes(): {
    projects: Array<{ id: number; el: HTMLElement; box: DOMRect }>;
    chats: Array<{ id: string; el: HTMLElement; box: DOMRect }>;
  } {
    const f = this.found;
    if (!f) return { projects: [], chats: [] };
    return {
      projects: f.projectTags.map(([el, id]) => ({ id, el, box: el.getBoundingClientRect() })),
      chats: f.chatTags.map(([el, id]) => ({ id, el, box: el.getBoundingClientRect() })),
    };
  }
}

/** A project's reach, worked out once per paint. */
function reachMemo(physics: MapPhysics): (id: number) => number {
  const reach = new Map<number, number>();
  return (id) => {
    let r = reach.get(id);
    if (r === undefined) reach.set(id, (r = physics.reach(id)));
    return r;
  };
}

/** The frame around a group's members still in it (the one leaving is left out). */
function frameOf(
  physics: MapPhysics,
  members: readonly number[],
  leaving: number | null,
  k: number,
  reachOf: (id: number) => number,
) {
  return groupFrame(
    members
      .filter((id) => id !== leaving)
      .map((id) => physics.projects.get(id))
      .filter((p) => p !== undefined)
      .map((p) => ({ x: p.x, y: p.y, reach: reachOf(p.id) })),
    k,
  );
}
