// Puts the simulation's positions on screen every frame, without a re-render: `paint` builds the scene from
// the bodies and draws it on the canvas, then moves the names (tags over the drawing, found by their data
// markers after each drawing) to their places. A pan or a zoom draws nothing: the last drawn canvas and the
// layer of names move and scale as one (a CSS transform the compositor applies), and the map is drawn sharp
// again once the view rests or when the moved bitmap would leave too much of the box bare. Drawing 10,000
// chats in software takes some 50 ms, moving the bitmap well under one frame (web/bench/mapSpeed.mjs). So the
// sharp drawing after a rest is made on a canvas of its own in steps of a few milliseconds, one batch a frame,
// while the moved bitmap stays on screen and the names already stand where the resting view puts them; the
// finished drawing is copied over in one go. Drawn in one piece it held up the frame after every wheel turn
// and pan for 100 ms and more on the large map.

import { colorIndex } from '../app/colors';
import { CanvasPainter, readPalette, sizeCanvas, type Palette } from './canvas';
import { drawsMotion } from './geometry';
import type { Bounds, MapLayout } from './layout';
import type { MapPhysics } from './physics';
import { buildScene, frameOf, hoverLayer, withHover, withoutHover, type HoverLayer, type Scene, type SceneBodies, type SceneMarks } from './scene';
import { bitmapShift, shiftOf, type BitmapShift, type Transform } from './transform';
import type { Rect } from './labels';

export interface PaintExtras {
  view: Transform;
  /** Screen shifts of project tags that moved clear of a heavier one. */
  tagShifts: Map<number, { dx: number; dy: number }>;
  layout: MapLayout;
  groups: readonly number[][];
  links: readonly { a: number; b: number }[];
  shares: readonly { chat: string; to: number }[];
  marks: SceneMarks;
}

interface Collected {
  canvas: HTMLCanvasElement | null;
  /** The hover's own canvas over the scene's. */
  overlay: HTMLCanvasElement | null;
  labels: HTMLElement | null;
  projectTags: Array<[HTMLElement, number]>;
  chatTags: Array<[HTMLElement, string, 'right' | 'left']>;
  chatSpots: Array<[HTMLElement, string]>;
  groupTags: Array<[HTMLElement, number[]]>;
}

/** The map's canvas with the scene and view it shows. */
export type DrawnCanvas = HTMLCanvasElement & { mapScene?: Scene; mapView?: Transform };

/** Milliseconds of drawing a frame gives to a sharp drawing in steps. */
export const STEP_BUDGET_MS = 6;

const cssOf = (shift: BitmapShift) =>
  shift.r === 1 && shift.tx === 0 && shift.ty === 0 ? '' : `matrix(${shift.r}, 0, 0, ${shift.r}, ${shift.tx}, ${shift.ty})`;

const ids = (text: string | null) => (text ? text.split('-').map(Number) : []);

function all<T extends Element>(root: Element, selector: string): T[] {
  return Array.from(root.querySelectorAll<T>(selector));
}

/** Everything the base scene is built from, but the bodies: compared by identity. */
const baseOf = (extras: PaintExtras): unknown[] => {
  const m = extras.marks;
  return [extras.view, extras.layout, extras.groups, extras.links, extras.shares, m.selected, m.focusedGroup, m.leaving, m.dockHover, m.drop, m.ripples];
};

/** The same with the view's scale in place of the view: what the scene itself is built from. */
const sceneKeyOf = (extras: PaintExtras): unknown[] => [extras.view.k, ...baseOf(extras).slice(1)];

export const bodiesOf = (physics: MapPhysics): SceneBodies => ({
  projects: physics.projects,
  chats: physics.chats,
  reach: (id) => physics.reach(id),
});

/** A canvas's box as drawn on: its size on the page and the device pixels to each. */
const sizeOf = (canvas: HTMLCanvasElement) => ({ width: canvas.clientWidth, height: canvas.clientHeight, dpr: window.devicePixelRatio || 1 });

/**
 * Gives back the spare canvas's bitmap once its drawing is copied over. It holds the map's box in device pixels
 * (3.4 MB at 1024 x 820, four times that at a device pixel ratio of 2), and kept, it stayed in the web process for
 * as long as the map was open after the first wheel turn. The next drawing sizes the canvas again (`begin`). The
 * hover's canvas keeps its bitmap: sized anew, a window that composites nothing paints it again whole, with the
 * scene and the names under it, on the next pointer move onto a share (bench/window_page_bench.sh).
 */
function release(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

export class Painter {
  private found: Collected | null = null;
  private canvas = new CanvasPainter();
  private last: Scene | null = null;
  private started = performance.now();
  private motion = false;
  private palette: Palette | null = null;

  constructor(private root: () => HTMLElement | null) {}

  /** The hover's layer over the last drawn scene, and the view it was drawn for. */
  private hover: HoverLayer = { shares: [], cut: null };
  private hoverView: Transform | null = null;
  /** The hover canvas's pixels its last drawing touched: all the next one clears. */
  private hoverDrawn: Bounds | null = null;

  /** The scene last drawn with the hover's marks: what the pointer's hit test looks at. */
  get scene(): Scene | null {
    return this.last && withHover(this.last, this.hover);
  }

  /** Reads the style's colours again (at start and when the colour scheme changes). */
  restyle(): void {
    const root = this.root();
    if (!root) return;
    this.palette = readPalette(root);
    this.canvas.setPalette(this.palette);
  }

  /** Finds the names over the drawing by their markers; call after every drawing. */
  collect(): void {
    const root = this.root();
    if (!root) {
      this.found = null;
      return;
    }
    if (!this.palette) this.restyle();
    this.found = {
      canvas: root.querySelector('canvas.map-canvas'),
      overlay: root.querySelector('canvas.map-overlay'),
      labels: root.querySelector('.map-labels'),
      projectTags: all<HTMLElement>(root, '[data-project-tag]').map((e) => [e, Number(e.dataset.projectTag)]),
      chatTags: all<HTMLElement>(root, '[data-chat-tag]').map((e) => [
        e,
        e.dataset.chatTag!,
        e.dataset.side === 'left' ? 'left' : 'right',
      ]),
      chatSpots: all<HTMLElement>(root, '[data-chat-spot]').map((e) => [e, e.dataset.chat!]),
      groupTags: all<HTMLElement>(root, '[data-group-tag]').map((e) => [e, ids(e.dataset.groupTag!)]),
    };
  }

  /** When the last full paint happened (a view change asked for before it needs no drawing of its own). */
  paintedAt = -Infinity;

  /** A new frame of the simulation: the scene is built from the bodies and drawn with the names. */
  paint(physics: MapPhysics, extras: PaintExtras): void {
    if (!this.found) return;
    this.cancelSharp();
    this.now = extras.view;
    this.paintedAt = performance.now();
    const bodies = bodiesOf(physics);
    this.motion = physics.floating && drawsMotion(extras.layout.byChat.size);
    // The scene is built without the hover, which is drawn on its own canvas above: a pointer move then
    // draws a few lines instead of the whole map (web/bench/mapSpeed.mjs, the idle pointer move).
    this.last = this.sceneOf(bodies, extras);
    this.lastFor = sceneKeyOf(extras);
    this.base = baseOf(extras);
    // The names go to their places before the drawing reads the canvas's size: that read lays out whatever
    // the page rendered since, and new names laid out before they were placed were styled twice, once more
    // when the collision pass measured them (the large map's first frame, web/bench/mapSpeed.mjs).
    this.paintTags(bodies, extras);
    this.drawCanvas(extras.view);
    this.paintHover(extras);
  }

  private sceneOf(bodies: SceneBodies, extras: PaintExtras): Scene {
    return buildScene({
      layout: extras.layout,
      bodies,
      groups: extras.groups,
      links: extras.links,
      shares: extras.shares,
      marks: withoutHover(extras.marks),
      k: extras.view.k,
      slot: colorIndex,
    });
  }

  /** What the last built scene was built from, its scale for the view (see `sceneKeyOf`). */
  private lastFor: unknown[] = [];

  /**
   * The scene for a view: the last one built when only the view's place changed since, as at the rest of a pan.
   * A scene depends on the view's scale alone, and the bodies move only in the animation loop and in gestures,
   * which paint in full and so build it again. Built anew, it took 20 ms and more of the frame after a pan's
   * release on the large map (bench/window_page_bench.sh).
   */
  private sceneAt(bodies: SceneBodies, extras: PaintExtras): Scene {
    const key = sceneKeyOf(extras);
    if (this.last && key.every((v, i) => v === this.lastFor[i])) return this.last;
    this.lastFor = key;
    return this.sceneOf(bodies, extras);
  }

  /** A sharp drawing under way on the spare canvas, for a view, shown once its last step is drawn. */
  private sharp: { view: Transform; scene: Scene; frame: number } | null = null;
  private spare: HTMLCanvasElement | null = null;

  private cancelSharp(): void {
    if (this.sharp) cancelAnimationFrame(this.sharp.frame);
    this.sharp = null;
  }

  /**
   * Gives back every bitmap the map's canvases hold once the map leaves the page: the drawing, the hover's and
   * the spare's each hold the box in device pixels, and a canvas taken off the page keeps its bitmap until the
   * script engine's next full collection, which may come long after the user moved on to another screen.
   */
  dispose(): void {
    this.cancelSharp();
    for (const canvas of [this.found?.canvas, this.found?.overlay, this.spare]) if (canvas) release(canvas);
    this.found = null;
    this.spare = null;
  }

  /** Whether a sharp drawing is under way (the canvas still shows the moved bitmap). */
  get drawing(): boolean {
    return this.sharp !== null;
  }

  /**
   * The view alone changed since the last drawing and the canvas shows that drawing moved: the names go to
   * their places at once, the scene is drawn sharp in steps, and the moved bitmap stays until it is done. It
   * stays also where it leaves much of the box bare or is scaled far (a pan past its edge, a long wheel turn),
   * as it did while the view moved: drawn at once instead, the frame after a long pan's release drew the whole
   * scene, over 100 ms of it on the large map in the window (bench/window_page_bench.sh).
   */
  private paintSharp(physics: MapPhysics, extras: PaintExtras): void {
    const f = this.found!;
    const canvas = f.canvas as DrawnCanvas | null;
    const drawn = this.drawn;
    if (!canvas || !drawn) return this.paint(physics, extras);
    this.now = extras.view;
    this.paintedAt = performance.now();
    const bodies = bodiesOf(physics);
    canvas.style.transform = cssOf(shiftOf(drawn, extras.view));
    canvas.mapView = extras.view;
    this.placeLabelsAt(extras.view);
    this.base = baseOf(extras);
    // The names go to their places before the canvas's size is read, as in `paint`: that read lays out what the
    // render changed, and names moved after it were styled and laid out once more when the collision pass
    // measured them, some 30 ms of the frame after a pan's release on the large map (bench/window_page_bench.sh).
    this.paintTags(bodies, extras);
    const box = { width: canvas.clientWidth, height: canvas.clientHeight };
    // A drawing under way for this very view (started when a wheel turn left the bitmap's range) goes on, and
    // one that has finished for it already is what the canvas shows.
    const same = (a: Transform, b: Transform) => a.x === b.x && a.y === b.y && a.k === b.k;
    const sharp = this.sharp ?? (this.drawn && same(this.drawn, extras.view) ? { view: this.drawn } : null);
    if (!sharp || !same(sharp.view, extras.view)) this.startSharp(bodies, extras, box);
    this.paintHover(extras);
  }

  /** Builds the scene for the view and starts drawing it on the spare canvas, a few milliseconds a frame. */
  private startSharp(bodies: SceneBodies, extras: PaintExtras, box: { width: number; height: number }): void {
    this.cancelSharp();
    const scene = this.sceneAt(bodies, extras);
    // The scene the pointer is tested against from now on; what the names were placed for (`base`) stays
    // until they are placed again.
    this.last = scene;
    this.spare ??= document.createElement('canvas');
    const spare = this.spare;
    const options = {
      view: extras.view,
      width: box.width,
      height: box.height,
      dpr: window.devicePixelRatio || 1,
      flow: this.motion ? performance.now() - this.started : null,
    };
    // The spare canvas is sized and cleared in the first step's frame, not in the one that starts the drawing:
    // making its bitmap took 12 to 34 ms of the frame after a pan's release or at the end of a wheel turn, on
    // top of the names placed for the view there (bench/window_page_bench.sh).
    let steps: Generator<void, void> | null = null;
    // A canvas's drawing calls are recorded and rasterised later, all at once, when the page next reads the
    // canvas (here: when the finished drawing is copied over). Reading one pixel after each step has it
    // rasterised within the step, so the step's time is what it costs (web/bench/mapSpeed.mjs).
    const run = () => {
      const job = this.sharp;
      if (!job) return;
      const start = performance.now();
      steps ??= this.canvas.start(spare, scene, options);
      if (!steps) return this.showSharp(job);
      const ctx = spare.getContext('2d');
      do {
        const done = steps.next().done;
        ctx?.getImageData(0, 0, 1, 1);
        if (done) return this.showSharp(job);
      } while (performance.now() - start < STEP_BUDGET_MS);
      job.frame = requestAnimationFrame(run);
    };
    this.sharp = { view: extras.view, scene, frame: requestAnimationFrame(run) };
  }

  private showSharp(job: { view: Transform; scene: Scene }): void {
    this.sharp = null;
    const canvas = this.found?.canvas as DrawnCanvas | null | undefined;
    const spare = this.spare;
    if (!canvas) return;
    if (spare && spare.width > 0 && spare.height > 0) {
      if (canvas.width !== spare.width || canvas.height !== spare.height) {
        canvas.width = spare.width;
        canvas.height = spare.height;
      }
      const ctx = canvas.getContext('2d');
      ctx?.setTransform(1, 0, 0, 1, 0, 0);
      ctx?.clearRect(0, 0, canvas.width, canvas.height);
      ctx?.drawImage(spare, 0, 0);
      release(spare);
    }
    // The view may have moved on while it was drawn (within the bitmap's range, or the drawing would have
    // been dropped): the new drawing is moved to it as the old one was.
    const now = this.now ?? job.view;
    canvas.style.transform = cssOf(shiftOf(job.view, now));
    this.drawn = job.view;
    canvas.mapScene = job.scene;
    canvas.mapView = now;
  }

  /** The view the names were last put in place for: a moving view shifts them from there. */
  private labelsAt: Transform | null = null;

  private placeLabelsAt(view: Transform): void {
    this.labelsAt = view;
    const labels = this.found?.labels;
    if (!labels) return;
    labels.style.transform = '';
    labels.classList.remove('moving');
  }

  /** What the base scene was last built from; a paint with the same draws only the names and the hover. */
  private base: unknown[] = [];

  /**
   * A paint after a render of the page: the scene is drawn again only when what it shows changed (a render
   * for a hovered chat's tooltip or name changes none of it); the names and the hover are put in place.
   * The bodies move only in the animation loop and in gestures, which paint in full.
   */
  paintChanged(physics: MapPhysics, extras: PaintExtras): void {
    if (!this.found) return;
    const base = baseOf(extras);
    if (!this.last || base.some((v, i) => v !== this.base[i])) {
      // The first entry is the view: when nothing else changed, the scene is the same seen from elsewhere.
      const onlyView = base.every((v, i) => i === 0 || v === this.base[i]);
      return onlyView && (this.shifted || this.labelsMoved) ? this.paintSharp(physics, extras) : this.paint(physics, extras);
    }
    this.paintTags(bodiesOf(physics), extras);
    this.paintHover(extras);
  }

  /** The hover's marks alone, drawn on their canvas over the scene as it was last drawn, at the current view. */
  paintHover(extras: Pick<PaintExtras, 'view' | 'marks'>): void {
    const overlay = this.found?.overlay;
    if (!this.last || !overlay) return;
    const next = hoverLayer(this.last, extras.marks);
    // Nothing hovered before or now: the canvas is blank already, whatever the view.
    const blank = (l: HoverLayer) => l.shares.length === 0 && l.cut === null;
    if (blank(next) && blank(this.hover)) return;
    this.hover = next;
    this.hoverView = extras.view;
    overlay.style.transform = '';
    this.hoverDrawn = this.canvas.drawHover(overlay, next, { view: extras.view, ...sizeOf(overlay) }, this.hoverDrawn);
  }

  /**
   * Only a new view, while it moves: the drawn canvas and the names are moved and scaled to it, nothing is
   * drawn or measured. Where the moved bitmap cannot stand in, the scene is drawn for the view. The caller
   * draws sharp again (`paint`) once the view rests; hit tests use the view, not the bitmap. With `startSharp`
   * false a view still on the move starts no sharp drawing: it answers whether one is due, for the caller to
   * ask again once the view holds still for a frame.
   */
  paintView(physics: MapPhysics, extras: PaintExtras, startSharp = true): boolean {
    const f = this.found;
    if (!f) return false;
    const canvas = f.canvas as DrawnCanvas | null;
    if (!canvas || !this.drawn) {
      this.paint(physics, extras);
      return false;
    }
    this.now = extras.view;
    const box = { width: canvas.clientWidth, height: canvas.clientHeight };
    const stands = (from: Transform) => bitmapShift(from, extras.view, box) !== null;
    // A sharp drawing under way goes on while what it draws can still stand in for the view, and is then
    // shown moved to it; else it would be out of date when done.
    if (this.sharp && !stands(this.sharp.view)) this.cancelSharp();
    // Where the moved bitmap cannot stand in (a wheel turn past its scale, a pan past its edge), it is still
    // shown, coarse or with bare edges, and the scene is drawn sharp for the view in steps: drawn at once,
    // the large map's frame took 100 ms and more (web/bench/mapSpeed.mjs, wheel zoom).
    const due = !this.sharp && !stands(this.drawn);
    if (due && startSharp) this.startSharp(bodiesOf(physics), extras, box);
    canvas.mapView = extras.view;
    canvas.style.transform = cssOf(shiftOf(this.drawn, extras.view));
    // The hover's canvas moves with the scene's while something is drawn on it; it is drawn again for the view
    // once the view rests. A blank one stays where it is: moved, it is a layer of the box's size that a
    // compositing browser moves and blends on every step of a wheel zoom.
    if (f.overlay && this.hoverView && this.hoverDrawn) f.overlay.style.transform = cssOf(shiftOf(this.hoverView, extras.view));
    if (f.labels) {
      // The names may have been placed for a later view than the bitmap was drawn for (a sharp drawing was
      // under way): they move from where they stand.
      const transform = cssOf(shiftOf(this.labelsAt ?? this.drawn, extras.view));
      f.labels.style.transform = transform;
      // Scaled names may cover other chats' dots: until they are placed again the pointer finds what it is over
      // by the hit test of the scene at the current view.
      f.labels.classList.toggle('moving', transform !== '');
    }
    return due && !startSharp;
  }

  /** Whether the names stand moved from where they were placed, waiting to be placed for the view. */
  private get labelsMoved(): boolean {
    return this.found?.labels?.style.transform ? true : false;
  }

  /** Whether what is on screen is a moved bitmap that waits to be drawn sharp. */
  get shifted(): boolean {
    return this.found?.canvas?.style.transform ? true : false;
  }

  /** Only the names, put where the bodies are now (before the collision pass measures them). */
  placeTags(physics: MapPhysics, extras: PaintExtras): void {
    if (this.found) this.paintTags(bodiesOf(physics), extras);
  }

  /** The view the canvas was last drawn for. */
  private drawn: Transform | null = null;
  /** The view of the moment: the canvas shows the drawing for `drawn` moved to it. */
  private now: Transform | null = null;

  private drawCanvas(view: Transform): void {
    const canvas = this.found?.canvas;
    if (!canvas || !this.last) return;
    this.drawn = view;
    canvas.style.transform = '';
    this.placeLabelsAt(view);
    // What was drawn stays readable on the canvas: the browser tests and the benchmark look at it there.
    const drawn = canvas as DrawnCanvas;
    drawn.mapScene = this.last;
    drawn.mapView = view;
    const size = sizeOf(canvas);
    this.canvas.draw(canvas, this.last, { view, ...size, flow: this.motion ? performance.now() - this.started : null });
    // The hover's canvas takes the box's size and makes its bitmap (the first drawing on a canvas does) here,
    // while the whole box is painted again anyway. Either left to the first pointer move onto a share had the
    // window paint the scene and every name again under the whole canvas.
    const overlay = this.found?.overlay;
    if (overlay && sizeCanvas(overlay, size)) {
      this.hoverDrawn = null;
      overlay.getContext('2d')?.clearRect(0, 0, 1, 1);
    }
  }

  private paintTags(bodies: SceneBodies, extras: PaintExtras): void {
    const f = this.found!;
    const { view } = extras;
    const { k } = view;
    const sx = (x: number) => view.x + x * k;
    const sy = (y: number) => view.y + y * k;
    const reach = new Map<number, number>();
    const reachOf = (id: number) => {
      let r = reach.get(id);
      if (r === undefined) reach.set(id, (r = bodies.reach(id)));
      return r;
    };
    for (const [e, id] of f.projectTags) {
      const p = bodies.projects.get(id);
      if (!p) continue;
      const shift = extras.tagShifts.get(id);
      const x = sx(p.x) + (shift?.dx ?? 0);
      const y = sy(p.y - reachOf(id)) - 8 + (shift?.dy ?? 0);
      this.place(e, `translate(${x}px, ${y}px) translate(-50%, -100%)`);
      this.at.set(e, { x: x - (shift?.dx ?? 0), y: y - (shift?.dy ?? 0), ax: 0.5, ay: 1 });
    }
    for (const [e, id, side] of f.chatTags) {
      const c = bodies.chats.get(id);
      if (!c) continue;
      const x = side === 'right' ? sx(c.x + c.r) + 6 : sx(c.x - c.r) - 6;
      this.place(e, `translate(${x}px, ${sy(c.y)}px) translate(${side === 'right' ? '0' : '-100%'}, -50%)`);
      this.at.set(e, { x, y: sy(c.y), ax: side === 'right' ? 0 : 1, ay: 0.5 });
    }
    for (const [e, id] of f.chatSpots) {
      const c = bodies.chats.get(id);
      if (!c) continue;
      const size = Math.round(Math.min(Math.max(2 * c.r * k + 8, 14), 40));
      // A new size lays the spot out again: written only when it changed (a zoom), not every frame.
      if (this.spotSizes.get(e) !== size) {
        this.spotSizes.set(e, size);
        e.style.width = e.style.height = `${size}px`;
      }
      this.place(e, `translate(${sx(c.x) - size / 2}px, ${sy(c.y) - size / 2}px)`);
    }
    for (const [e, members] of f.groupTags) {
      const frame = frameOf(bodies, members, extras.marks.leaving, k);
      if (!frame) continue;
      this.place(e, `translate(${sx(frame.x0) + 18}px, ${sy(frame.y0)}px) translate(0, -50%)`);
      this.at.set(e, { x: sx(frame.x0) + 18, y: sy(frame.y0), ax: 0, ay: 0.5 });
    }
  }

  private spotSizes = new WeakMap<HTMLElement, number>();
  /** The transform last written to each name: a render's layout effects put every name in place up to three
   * times, and the same text written again is parsed again by the browser. */
  private placed = new WeakMap<HTMLElement, string>();

  private place(e: HTMLElement, transform: string): void {
    if (this.placed.get(e) === transform) return;
    this.placed.set(e, transform);
    e.style.transform = transform;
  }
  /** Where each tag was last put, before any shift, and which of its points sits there (0.5, 1: bottom centre). */
  private at = new WeakMap<HTMLElement, { x: number; y: number; ax: number; ay: number }>();
  /** Each tag's size, measured once per text: a view change only moves tags, it never measures them again. */
  private sizes = new WeakMap<HTMLElement, { text: string; w: number; h: number }>();

  private sizeOf(el: HTMLElement): { w: number; h: number } {
    const text = el.textContent ?? '';
    let size = this.sizes.get(el);
    if (!size || size.text !== text) {
      size = { text, w: el.offsetWidth, h: el.offsetHeight };
      this.sizes.set(el, size);
    }
    return size;
  }

  /**
   * The boxes of the project and chat tags where they were painted (in the map box), for the collision pass.
   * A project tag's size is given (a hidden tag is a bare element); the other tags are measured.
   */
  tagBoxes(projectSize: (id: number) => { w: number; h: number }): {
    projects: Array<{ id: number; el: HTMLElement; box: Rect }>;
    chats: Array<{ id: string; el: HTMLElement; box: Rect }>;
    groups: Array<{ members: number[]; el: HTMLElement; box: Rect }>;
  } {
    const f = this.found;
    if (!f) return { projects: [], chats: [], groups: [] };
    const boxOf = (el: HTMLElement, { w, h } = this.sizeOf(el)): Rect => {
      const at = this.at.get(el) ?? { x: 0, y: 0, ax: 0, ay: 0 };
      const x0 = at.x - at.ax * w;
      const y0 = at.y - at.ay * h;
      return { x0, y0, x1: x0 + w, y1: y0 + h };
    };
    return {
      projects: f.projectTags.map(([el, id]) => ({ id, el, box: boxOf(el, projectSize(id)) })),
      chats: f.chatTags.map(([el, id]) => ({ id, el, box: boxOf(el) })),
      groups: f.groupTags.map(([el, members]) => ({ members, el, box: boxOf(el) })),
    };
  }
}
