// Draws a map scene on a canvas for a view. Only what lies on screen is drawn; marks that share a colour are
// stroked or filled as one path (a cluster's curves, its chats, the quiet share arrows of one palette colour),
// and the glows are stamps of one prepared gradient per colour. Widths and dashes are in screen pixels, as the
// vector drawing had them, so lines stay thin however far the map is zoomed out.

import { clipArrow, type Arrow, type ArrowPart } from './geometry';
import type { Bounds, Point } from './layout';
import { CUT_RADIUS_PX, shareStrength, type HoverLayer, type Scene } from './scene';
import type { Transform } from './transform';

export const PALETTE_SIZE = 10;

/** The style's colours the canvas needs, read from the page's variables (they follow the colour scheme). */
export interface Palette {
  slots: string[];
  auraCore: number;
  auraMid: number;
  text: string;
  raised: string;
  danger: string;
  ok: string;
}

export function readPalette(el: Element): Palette {
  const style = getComputedStyle(el);
  const v = (name: string) => style.getPropertyValue(name).trim();
  return {
    slots: Array.from({ length: PALETTE_SIZE }, (_, i) => v(`--p${i}`) || '#888'),
    auraCore: Number(v('--aura-core')) || 0.16,
    auraMid: Number(v('--aura-mid')) || 0.06,
    text: v('--text') || '#1a1916',
    raised: v('--raised') || '#fff',
    danger: v('--danger') || '#b33',
    ok: v('--ok') || '#383',
  };
}

const GLOW_SIZE = 128;
/** Marks drawn between two steps of a drawing in steps. */
export const SLICE = 1500;

/** One soft disc per palette colour, stamped at every glow's place and size. */
function glowStamps(palette: Palette): HTMLCanvasElement[] {
  return palette.slots.map((color) => {
    const c = document.createElement('canvas');
    c.width = c.height = GLOW_SIZE;
    const ctx = c.getContext('2d')!;
    const g = ctx.createRadialGradient(GLOW_SIZE / 2, GLOW_SIZE / 2, 0, GLOW_SIZE / 2, GLOW_SIZE / 2, GLOW_SIZE / 2);
    g.addColorStop(0, withAlpha(ctx, color, palette.auraCore));
    g.addColorStop(0.5, withAlpha(ctx, color, palette.auraMid));
    g.addColorStop(1, withAlpha(ctx, color, 0));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, GLOW_SIZE, GLOW_SIZE);
    return c;
  });
}

/** A colour of the style at an opacity, as the canvas takes it. */
function withAlpha(ctx: CanvasRenderingContext2D, color: string, alpha: number): string {
  ctx.fillStyle = color;
  const hex = ctx.fillStyle;
  if (!hex.startsWith('#')) return hex;
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export interface DrawOptions {
  view: Transform;
  width: number;
  height: number;
  /** Device pixels per CSS pixel. */
  dpr: number;
  /** Milliseconds, for the flow along the share arrows; null keeps them still. */
  flow: number | null;
}

const overlaps = (b: Bounds, x0: number, y0: number, x1: number, y1: number) => x0 <= b.x1 && x1 >= b.x0 && y0 <= b.y1 && y1 >= b.y0;

export class CanvasPainter {
  private stamps: HTMLCanvasElement[] | null = null;
  private palette: Palette | null = null;

  setPalette(palette: Palette): void {
    this.palette = palette;
    this.stamps = null;
  }

  draw(canvas: HTMLCanvasElement, scene: Scene, o: DrawOptions): void {
    const steps = this.start(canvas, scene, o);
    if (steps) while (!steps.next().done);
  }

  /**
   * The same drawing in steps: each `next()` draws the next part (a layer, or some
   * `SLICE` marks of a large one) on the canvas, which nothing else may draw on until the last step is done.
   */
  start(canvas: HTMLCanvasElement, scene: Scene, o: DrawOptions): Generator<void, void> | null {
    const palette = this.palette;
    if (!palette) return null;
    const ctx = begin(canvas, o);
    if (!ctx) return null;
    this.stamps ??= glowStamps(palette);
    return this.steps(ctx, scene, o, palette, this.stamps);
  }

  private *steps(ctx: CanvasRenderingContext2D, scene: Scene, o: DrawOptions, palette: Palette, stamps: HTMLCanvasElement[]): Generator<void, void> {
    const { view } = o;
    const k = view.k;
    const px = 1 / k;
    // The world's part on screen.
    const screen: Bounds = { x0: -view.x / k, y0: -view.y / k, x1: (o.width - view.x) / k, y1: (o.height - view.y) / k };
    const onScreen = (x: number, y: number, r: number) => overlaps(screen, x - r, y - r, x + r, y + r);
    const color = (slot: number) => palette.slots[slot] ?? palette.text;

    // Group frames.
    for (const f of scene.frames) {
      if (!overlaps(screen, f.box.x0, f.box.y0, f.box.x1, f.box.y1)) continue;
      roundRect(ctx, f.box, f.radius);
      ctx.fillStyle = color(f.slot);
      ctx.globalAlpha = f.fill;
      ctx.fill();
      ctx.strokeStyle = color(f.slot);
      ctx.globalAlpha = 0.45;
      ctx.lineWidth = 1.25 * px;
      ctx.setLineDash(f.focused ? [] : [5 * px, 4 * px]);
      ctx.stroke();
    }
    ctx.setLineDash([]);
    ctx.globalAlpha = 1;
    yield;

    // Glows.
    let done = 0;
    for (const g of scene.glows) {
      if (!onScreen(g.x, g.y, g.r)) continue;
      ctx.drawImage(stamps[g.slot], g.x - g.r, g.y - g.r, 2 * g.r, 2 * g.r);
      if (++done % SLICE === 0) yield;
    }
    yield;

    // Share arrows: the quiet ones one path per colour, fading as the map zooms out; the marked ones on top.
    // Each is cut to the screen first: zoomed in, most of a long curve lies off screen and stroking (above
    // all dashing) it whole cost far more than a frame (web/bench/mapDraw.mjs).
    const strength = shareStrength(k);
    const quiet = new Map<number, ArrowPart[]>();
    const hot: Array<{ slot: number; part: ArrowPart }> = [];
    let quietLength = 0;
    for (const s of scene.shares) {
      const part = clipArrow(s.arrow, screen, CLIP_MARGIN_PX * px, FLOW_PERIOD_PX * px);
      if (!part) continue;
      if (s.hot) hot.push({ slot: s.slot, part });
      else {
        let list = quiet.get(s.slot);
        if (!list) quiet.set(s.slot, (list = []));
        list.push(part);
        quietLength += Math.hypot(part.end.x - part.start.x, part.end.y - part.start.y) * k;
      }
    }
    // The flow's dashes where they move, or where there are few of them: every dash is a shape of its own for
    // the raster, and the 140,000 px of arrows of the large map zoomed in took 200 to 400 ms a drawing in
    // dashes, some 20 ms as plain lines (mapDraw.mjs). A map that large stands still, so its arrows lose only
    // the pattern of a flow that does not move.
    const dashed = strength === 1 && (o.flow !== null || quietLength <= FLOW_BUDGET_PX);
    // A faded arrow is a trace: at most one device pixel wide, which the raster draws as a hairline, many
    // times faster than a wider stroke of the same curve.
    const quietWidth = strength < 1 ? Math.min(1.2, 1 / o.dpr) * px : 1.2 * px;
    for (const [slot, parts] of quiet) {
      ctx.strokeStyle = color(slot);
      ctx.beginPath();
      for (const a of parts) curveAndHead(ctx, a);
      ctx.globalAlpha = 0.45 * strength;
      ctx.lineWidth = quietWidth;
      ctx.stroke();
      if (dashed) {
        ctx.beginPath();
        for (const a of parts) curve(ctx, a);
        flowDash(ctx, px, o.flow);
        ctx.globalAlpha = 0.65;
        ctx.lineWidth = 1.6 * px;
        ctx.stroke();
        ctx.setLineDash([]);
      }
      yield;
    }
    for (const s of hot) strongShare(ctx, s.part, color(s.slot), px);
    ctx.globalAlpha = 1;
    yield;

    // Clusters: the halo and the curves to the chats.
    const detailed = k >= 0.2;
    for (const c of scene.clusters) {
      if (!onScreen(c.x, c.y, c.reach)) continue;
      const fade = c.dim ? 0.45 : 1;
      ctx.beginPath();
      ctx.arc(c.x, c.y, c.reach, 0, 2 * Math.PI);
      ctx.fillStyle = color(c.slot);
      ctx.globalAlpha = (c.lit ? 0.09 : 0.045) * fade;
      ctx.fill();
      ctx.strokeStyle = c.blocked ? palette.danger : color(c.slot);
      ctx.globalAlpha = (c.blocked ? 1 : c.lit ? 0.75 : 0.26) * fade;
      ctx.lineWidth = (c.target ? 2.2 : c.lit || c.blocked ? 1.6 : 1) * px;
      ctx.setLineDash(c.blocked ? [3 * px, 3 * px] : c.picked ? [7 * px, 4 * px] : []);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    yield;
    if (detailed) {
      ctx.lineWidth = px;
      let project = -1;
      let open = false;
      const flush = () => {
        if (open) ctx.stroke();
        open = false;
      };
      const dimmed = new Set(scene.clusters.filter((c) => c.dim).map((c) => c.id));
      const centre = new Map(scene.clusters.map((c) => [c.id, c]));
      let curves = 0;
      for (const ch of scene.chats) {
        const p = centre.get(ch.project);
        if (!p || !onScreen(ch.x, ch.y, ch.r) && !onScreen(p.x, p.y, 0)) continue;
        if (ch.project !== project) {
          flush();
          if (curves >= SLICE) {
            curves = 0;
            yield;
          }
          project = ch.project;
          ctx.strokeStyle = color(ch.slot);
          ctx.globalAlpha = 0.18 * (dimmed.has(project) ? 0.45 : 1);
          ctx.beginPath();
          open = true;
        }
        const dx = ch.x - p.x;
        const dy = ch.y - p.y;
        ctx.moveTo(p.x, p.y);
        ctx.quadraticCurveTo((p.x + ch.x) / 2 + 0.14 * dy, (p.y + ch.y) / 2 - 0.14 * dx, ch.x, ch.y);
        curves++;
      }
      flush();
      yield;
    }

    // Arrows of a share drag.
    for (const d of scene.dragArrows) {
      ctx.strokeStyle = color(d.slot);
      ctx.globalAlpha = 1;
      ctx.lineWidth = 2 * px;
      ctx.setLineDash([6 * px, 4 * px]);
      ctx.beginPath();
      curve(ctx, d.arrow);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.beginPath();
      head(ctx, d.arrow);
      ctx.stroke();
    }

    // Chats: the plain dots of a cluster as one path, the marked ones one by one.
    const tiny = (r: number) => r * k < 1.2;
    let slot = -1;
    let batch: Array<{ x: number; y: number; r: number }> = [];
    const flushDots = () => {
      if (batch.length === 0) return;
      ctx.beginPath();
      for (const d of batch) {
        if (tiny(d.r)) ctx.rect(d.x - px, d.y - px, 2 * px, 2 * px);
        else {
          ctx.moveTo(d.x + d.r, d.y);
          ctx.arc(d.x, d.y, d.r, 0, 2 * Math.PI);
        }
      }
      ctx.fillStyle = color(slot);
      ctx.globalAlpha = 0.92;
      ctx.fill();
      ctx.strokeStyle = color(slot);
      ctx.globalAlpha = 1;
      ctx.lineWidth = px;
      ctx.stroke();
      batch = [];
    };
    const marked: typeof scene.chats = [];
    let dots = 0;
    for (const ch of scene.chats) {
      if (!onScreen(ch.x, ch.y, ch.r + 4)) continue;
      if (ch.selected || ch.dim || ch.faded || ch.ripple || (ch.global && !tiny(ch.r))) {
        marked.push(ch);
        continue;
      }
      if (ch.slot !== slot) {
        flushDots();
        slot = ch.slot;
        if (dots >= SLICE) {
          dots = 0;
          yield;
        }
      }
      batch.push(ch);
      dots++;
    }
    flushDots();
    yield;
    const dockHover = marked.some((c) => c.faded);
    done = 0;
    for (const ch of marked) {
      if (++done % SLICE === 0) yield;
      const fade = ch.faded ? 0.25 : ch.dim ? 0.45 : 1;
      ctx.beginPath();
      ctx.arc(ch.x, ch.y, Math.max(ch.r, 1.2 * px), 0, 2 * Math.PI);
      ctx.fillStyle = color(ch.slot);
      ctx.globalAlpha = 0.92 * fade;
      ctx.fill();
      const strong = ch.selected || (ch.global && dockHover);
      ctx.strokeStyle = strong ? palette.text : color(ch.slot);
      ctx.globalAlpha = fade;
      ctx.lineWidth = (ch.selected ? 2.2 : strong ? 2 : 1) * px;
      ctx.stroke();
      if (ch.global) {
        ctx.beginPath();
        ctx.arc(ch.x, ch.y, Math.max(1.6, 0.3 * ch.r), 0, 2 * Math.PI);
        ctx.fillStyle = palette.raised;
        ctx.fill();
      }
      if (ch.ripple) {
        ctx.beginPath();
        ctx.arc(ch.x, ch.y, ch.r + 4, 0, 2 * Math.PI);
        ctx.strokeStyle = ch.ripple === 'global' ? palette.text : palette.ok;
        ctx.globalAlpha = 0.7;
        ctx.lineWidth = 1.5 * px;
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;

  }

  /**
   * The hover's layer on its own canvas over the scene: the shares it makes strong and the cut button. A
   * pointer move clears and draws only this, a few lines, never the scene under it. Only the pixels the last
   * hover drew (`drawn`, in the canvas's pixels) are cleared, never the whole canvas: a window that composites
   * nothing paints the scene and every name again under each pixel of the canvas that changed, and a clear of
   * the whole box made a hover cost as much as a frame of a pan (bench/window_page_bench.sh). The canvas keeps
   * the box's size, so its layer in a compositing browser stays as it is. Returns the pixels now drawn on,
   * null when nothing is.
   */
  drawHover(canvas: HTMLCanvasElement, layer: HoverLayer, o: Omit<DrawOptions, 'flow'>, drawn: Bounds | null): Bounds | null {
    const palette = this.palette;
    const ctx = palette && canvas.getContext('2d');
    if (!palette || !ctx) return null;
    // A canvas sized anew is blank already.
    if (!sizeCanvas(canvas, o) && drawn) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0);
    }
    const { view } = o;
    const px = 1 / view.k;
    const screen: Bounds = { x0: -view.x / view.k, y0: -view.y / view.k, x1: (o.width - view.x) / view.k, y1: (o.height - view.y) / view.k };
    const parts: Array<{ part: ArrowPart; color: string }> = [];
    for (const s of layer.shares) {
      const part = clipArrow(s.arrow, screen, CLIP_MARGIN_PX * px, 0);
      if (part) parts.push({ part, color: palette.slots[s.slot] ?? palette.text });
    }
    const world = hoverBounds(parts.map((p) => p.part), layer.cut, px);
    const place = world && pixelBounds(world, o);
    if (!place) return null;
    setView(ctx, o);
    for (const { part, color } of parts) strongShare(ctx, part, color, px);
    ctx.globalAlpha = 1;
    // The cut button of the hovered share, the same size at every zoom.
    if (layer.cut) {
      const { x, y } = layer.cut;
      ctx.beginPath();
      ctx.arc(x, y, CUT_RADIUS_PX * px, 0, 2 * Math.PI);
      ctx.fillStyle = palette.raised;
      ctx.fill();
      ctx.strokeStyle = palette.danger;
      ctx.lineWidth = 1.2 * px;
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(x - 3.5 * px, y - 3.5 * px);
      ctx.lineTo(x + 3.5 * px, y + 3.5 * px);
      ctx.moveTo(x + 3.5 * px, y - 3.5 * px);
      ctx.lineTo(x - 3.5 * px, y + 3.5 * px);
      ctx.lineWidth = 1.5 * px;
      ctx.stroke();
    }
    return place;
  }
}

/** Sizes the canvas to the box in device pixels; whether it was sized anew (and so cleared). */
export function sizeCanvas(canvas: HTMLCanvasElement, o: Pick<DrawOptions, 'width' | 'height' | 'dpr'>): boolean {
  const pw = Math.round(o.width * o.dpr);
  const ph = Math.round(o.height * o.dpr);
  if (canvas.width === pw && canvas.height === ph) return false;
  canvas.width = pw;
  canvas.height = ph;
  return true;
}

/** Sizes the canvas to the box, clears it and sets the view: world units from here on. */
function begin(canvas: HTMLCanvasElement, o: Omit<DrawOptions, 'flow'>): CanvasRenderingContext2D | null {
  sizeCanvas(canvas, o);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  setView(ctx, o);
  return ctx;
}

/** Sets the view on a context: world units from here on, lines with round ends. */
function setView(ctx: CanvasRenderingContext2D, o: Pick<DrawOptions, 'view' | 'dpr'>): void {
  const { view } = o;
  ctx.setTransform(o.dpr * view.k, 0, 0, o.dpr * view.k, o.dpr * view.x, o.dpr * view.y);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
}

/** How far a chevron reaches from its arrow's end, in world units (see `head`). */
const HEAD_REACH = 6;
/** Screen pixels around a hover's marks that its lines, round caps and smoothing may touch. */
const HOVER_MARGIN_PX = 4;

/**
 * The world box that holds a hover's marks: a quadratic curve lies within the triangle of its three points, a
 * chevron within `HEAD_REACH` of its end, and the cut button within its radius of its centre.
 */
function hoverBounds(parts: readonly ArrowPart[], cut: Point | null, px: number): Bounds | null {
  const b: Bounds = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  const add = (p: Point, r: number) => {
    b.x0 = Math.min(b.x0, p.x - r);
    b.y0 = Math.min(b.y0, p.y - r);
    b.x1 = Math.max(b.x1, p.x + r);
    b.y1 = Math.max(b.y1, p.y + r);
  };
  for (const part of parts) {
    add(part.start, 0);
    add(part.control, 0);
    add(part.end, part.head ? HEAD_REACH : 0);
  }
  if (cut) add(cut, CUT_RADIUS_PX * px);
  return b.x0 <= b.x1 ? b : null;
}

/** A world box on the canvas of a view, in whole canvas pixels, widened by the hover's margin; null if off it. */
function pixelBounds(b: Bounds, o: Omit<DrawOptions, 'flow'>): Bounds | null {
  const { view, dpr } = o;
  const x0 = Math.max(0, Math.floor((b.x0 * view.k + view.x - HOVER_MARGIN_PX) * dpr));
  const y0 = Math.max(0, Math.floor((b.y0 * view.k + view.y - HOVER_MARGIN_PX) * dpr));
  const x1 = Math.min(Math.round(o.width * dpr), Math.ceil((b.x1 * view.k + view.x + HOVER_MARGIN_PX) * dpr));
  const y1 = Math.min(Math.round(o.height * dpr), Math.ceil((b.y1 * view.k + view.y + HOVER_MARGIN_PX) * dpr));
  return x0 < x1 && y0 < y1 ? { x0, y0, x1, y1 } : null;
}

/** A share drawn strong: its chat or an end is selected or hovered. */
function strongShare(ctx: CanvasRenderingContext2D, part: ArrowPart, color: string, px: number): void {
  ctx.strokeStyle = color;
  ctx.globalAlpha = 1;
  ctx.lineWidth = 2 * px;
  ctx.beginPath();
  curveAndHead(ctx, part);
  ctx.stroke();
}

function roundRect(ctx: CanvasRenderingContext2D, b: Bounds, radius: number): void {
  const r = Math.min(radius, (b.x1 - b.x0) / 2, (b.y1 - b.y0) / 2);
  ctx.beginPath();
  ctx.moveTo(b.x0 + r, b.y0);
  ctx.arcTo(b.x1, b.y0, b.x1, b.y1, r);
  ctx.arcTo(b.x1, b.y1, b.x0, b.y1, r);
  ctx.arcTo(b.x0, b.y1, b.x0, b.y0, r);
  ctx.arcTo(b.x0, b.y0, b.x1, b.y0, r);
  ctx.closePath();
}

function curve(ctx: CanvasRenderingContext2D, a: Pick<Arrow, 'start' | 'control' | 'end'>): void {
  ctx.moveTo(a.start.x, a.start.y);
  ctx.quadraticCurveTo(a.control.x, a.control.y, a.end.x, a.end.y);
}

/** The chevron at an arrow's end, turned along the curve: 8 world units wide, its tip on the end. */
function head(ctx: CanvasRenderingContext2D, a: Pick<Arrow, 'control' | 'end'>): void {
  const dx = a.end.x - a.control.x;
  const dy = a.end.y - a.control.y;
  const d = Math.hypot(dx, dy) || 1;
  const ux = dx / d;
  const uy = dy / d;
  // The chevron's arms go back 5.2 and aside 2.8 units from the tip (a 10-unit box drawn 8 wide).
  const back = 5.2;
  const side = 2.8;
  ctx.moveTo(a.end.x - ux * back - uy * side, a.end.y - uy * back + ux * side);
  ctx.lineTo(a.end.x, a.end.y);
  ctx.lineTo(a.end.x - ux * back + uy * side, a.end.y - uy * back - ux * side);
}

function curveAndHead(ctx: CanvasRenderingContext2D, a: ArrowPart): void {
  curve(ctx, a);
  if (a.head) head(ctx, a);
}

/** One dash and one gap of the flow along the arrows, in screen pixels. */
const FLOW_PERIOD_PX = 12;
/** The most screen pixels of arrows a drawing dashes when their flow stands still. */
export const FLOW_BUDGET_PX = 10_000;
/** How far beyond the screen a cut curve still runs: its width and the chevron at its end. */
const CLIP_MARGIN_PX = 12;

/** The moving dashes along the arrows: 6 on, 6 off, travelling 24 px every 3 seconds. */
function flowDash(ctx: CanvasRenderingContext2D, px: number, time: number | null): void {
  ctx.setLineDash([6 * px, 6 * px]);
  ctx.lineDashOffset = time === null ? 0 : -(((time / 3000) % 1) * 24 * px);
}
