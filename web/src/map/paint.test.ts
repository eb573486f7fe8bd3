// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupsOf } from '../app/groups';
import { layoutMap } from './layout';
import { Painter } from './paint';
import { MapPhysics } from './physics';
import { chat, mapOf, noMarks, project } from './testData';
import { recordingContext } from './testCanvas';

function setUp() {
  const root = document.createElement('div');
  root.innerHTML =
    '<canvas class="map-canvas"></canvas><div class="map-labels"><button data-project-tag="1"></button><button data-chat-spot="" data-chat="a"></button></div>';
  const data = mapOf({ projects: [project(1, 'alpha')], chats: [chat('a', 1)] });
  const layout = layoutMap(data);
  const physics = new MapPhysics();
  physics.sync(layout, data.links, false);
  const painter = new Painter(() => root);
  painter.collect();
  const groups = groupsOf(data.projects, data.links);
  const extras = (view: { x: number; y: number; k: number }) => ({
    view,
    tagShifts: new Map(),
    layout,
    groups,
    links: data.links,
    shares: data.shares,
    marks: noMarks,
  });
  const tag = root.querySelector<HTMLElement>('[data-project-tag]')!;
  const spot = root.querySelector<HTMLElement>('[data-chat-spot]')!;
  const canvas = root.querySelector<HTMLCanvasElement>('canvas')!;
  const labels = root.querySelector<HTMLElement>('.map-labels')!;
  // happy-dom lays nothing out: the canvas gets the size of a map box.
  Object.defineProperty(canvas, 'clientWidth', { value: 800 });
  Object.defineProperty(canvas, 'clientHeight', { value: 600 });
  return { physics, painter, extras, tag, spot, canvas, labels };
}

describe('Painter views', () => {
  const matrix = (text: string) => (text ? /matrix\(([^)]*)\)/.exec(text)![1].split(',').map(Number) : [1, 0, 0, 1, 0, 0]);
  const shift = (text: string) => /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(text)!.slice(1).map(Number);

  it('moves the drawn canvas and the names as one for a view change, and draws sharp again on a paint', () => {
    const { physics, painter, extras, tag, spot, canvas, labels } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    expect(first?.chats.map((c) => c.id)).toEqual(['a']);
    const before = tag.style.transform;
    expect(canvas.style.transform).toBe('');

    // A pan: nothing is drawn or built; both layers move by the pan, the tags keep their own places.
    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.5 }));
    expect(painter.scene).toBe(first);
    expect(painter.shifted).toBe(true);
    expect(tag.style.transform).toBe(before);
    expect(matrix(canvas.style.transform)).toEqual([1, 0, 0, 1, 30, -25]);
    expect(labels.style.transform).toBe(canvas.style.transform);
    expect(labels.classList.contains('moving')).toBe(true);

    // A small zoom about (100, 100) scales both about it.
    painter.paintView(physics, extras({ x: 100 - 90 * 1.2, y: 100 - 80 * 1.2, k: 0.6 }));
    expect(painter.scene).toBe(first);
    const [r, , , , tx, ty] = matrix(canvas.style.transform);
    expect(r).toBeCloseTo(1.2, 9);
    // The world point (180, 160) was drawn at (100, 100) and stays there.
    expect(tx + 100 * r).toBeCloseTo(100 - 90 * 1.2 + 180 * 0.6, 9);
    expect(ty + 100 * r).toBeCloseTo(100 - 80 * 1.2 + 160 * 0.6, 9);

    // The view rests: the scene is built and drawn for it, the layers stand still and the names move.
    painter.paint(physics, extras({ x: 40, y: -5, k: 0.5 }));
    expect(painter.scene).not.toBe(first);
    expect(painter.shifted).toBe(false);
    expect(labels.style.transform).toBe('');
    expect(labels.classList.contains('moving')).toBe(false);
    const [x0, y0] = shift(before);
    const [x1, y1] = shift(tag.style.transform);
    expect([x1 - x0, y1 - y0]).toEqual([30, -25]);
    const c = physics.chats.get('a')!;
    const size = parseFloat(spot.style.width);
    expect(shift(spot.style.transform)).toEqual([40 + c.x * 0.5 - size / 2, -5 + c.y * 0.5 - size / 2]);
  });

  it('draws the scene for the view when the moved bitmap would leave too much bare', () => {
    const { physics, painter, extras, canvas } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    painter.paintView(physics, extras({ x: 10, y: 20, k: 0.1 }));
    expect(painter.scene).not.toBe(first);
    expect(canvas.style.transform).toBe('');
  });

  it('draws the scene again after a render only when what it shows changed, never for the hover', () => {
    const { physics, painter, extras } = setUp();
    const view = { x: 10, y: 20, k: 0.5 };
    const base = extras(view);
    const cases: Array<[string, Partial<typeof base>, boolean]> = [
      ['the same render again', {}, false],
      ['a chat hovered', { marks: { ...noMarks, hoveredChat: 'a' } }, false],
      ['a project hovered', { marks: { ...noMarks, hoveredProject: 1 } }, false],
      ['a share hovered', { marks: { ...noMarks, hoveredShare: 'a>1' } }, false],
      ['a chat selected', { marks: { ...noMarks, selected: 'a' } }, true],
      ['the pointer over the dock', { marks: { ...noMarks, dockHover: true } }, true],
      ['a new view', { view: { ...view } }, true],
      ['new shares', { shares: [] }, true],
      ['another layout', { layout: { ...base.layout } }, true],
    ];
    for (const [name, change, built] of cases) {
      painter.paint(physics, base);
      const first = painter.scene;
      painter.paintChanged(physics, { ...base, ...change });
      expect([name, painter.scene !== first]).toEqual([name, built]);
    }
  });
});

describe('Painter sharp drawing after a rest', () => {
  const matrix = (text: string) => (text ? /matrix\(([^)]*)\)/.exec(text)![1].split(',').map(Number) : [1, 0, 0, 1, 0, 0]);
  const frames: Array<FrameRequestCallback | null> = [];
  const calls = new WeakMap<HTMLCanvasElement, string[]>();
  const callsOf = (canvas: HTMLCanvasElement) => calls.get(canvas) ?? [];
  // The finished drawing copied onto the map's canvas (a glow's stamp is drawn with a size).
  const COPY = 'drawImage(object, 0.0000, 0.0000)';
  const runFrames = () => {
    let n = 0;
    while (frames.some((f) => f !== null)) {
      const i = frames.findIndex((f) => f !== null);
      const f = frames[i]!;
      frames[i] = null;
      f(0);
      n++;
    }
    return n;
  };
  const stub = () => {
    frames.length = 0;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (handle: number) => {
      frames[handle - 1] = null;
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      let list = calls.get(this);
      if (!list) calls.set(this, (list = []));
      return recordingContext(list) as never;
    });
  };
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('puts the names in place at once and shows the sharp drawing only once it is done', () => {
    stub();
    const { physics, painter, extras, tag, canvas, labels } = setUp();
    const rested = extras({ x: 40, y: -5, k: 0.5 });
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    const before = tag.style.transform;
    painter.paintView(physics, rested);
    callsOf(canvas).length = 0;

    // The view rests: the names stand where it puts them, the canvas still shows the moved bitmap.
    painter.paintChanged(physics, rested);
    expect(painter.drawing).toBe(true);
    expect(painter.scene).not.toBe(first);
    expect(matrix(canvas.style.transform)).toEqual([1, 0, 0, 1, 30, -25]);
    expect(labels.style.transform).toBe('');
    expect(labels.classList.contains('moving')).toBe(false);
    expect(tag.style.transform).not.toBe(before);
    expect(callsOf(canvas).includes(COPY)).toBe(false);

    // Its steps run in later frames; the last copies it over and the bitmap stops moving.
    expect(runFrames()).toBeGreaterThan(0);
    expect(painter.drawing).toBe(false);
    expect(canvas.style.transform).toBe('');
    expect(painter.shifted).toBe(false);
    expect(callsOf(canvas).filter((c) => c === COPY)).toHaveLength(1);
    expect((canvas as { mapView?: unknown }).mapView).toBe(rested.view);
    expect((canvas as { mapScene?: unknown }).mapScene).toBe(painter.scene);
  });

  it('drops a sharp drawing under way when the view moves again or the bodies are painted', () => {
    const cases: Array<[string, (p: ReturnType<typeof setUp>) => void, string]> = [
      // The bitmap still stands for the first view, the names for the rested one: each moves from its own.
      ['a new pan', (p) => p.painter.paintView(p.physics, p.extras({ x: 60, y: -5, k: 0.5 })), 'moved'],
      ['a frame of the springs', (p) => p.painter.paint(p.physics, p.extras({ x: 40, y: -5, k: 0.5 })), 'drawn'],
    ];
    for (const [name, next, after] of cases) {
      stub();
      const p = setUp();
      p.painter.paint(p.physics, p.extras({ x: 10, y: 20, k: 0.5 }));
      const rested = p.extras({ x: 40, y: -5, k: 0.5 });
      p.painter.paintView(p.physics, rested);
      p.painter.paintChanged(p.physics, rested);
      expect([name, p.painter.drawing]).toEqual([name, true]);
      next(p);
      expect([name, p.painter.drawing]).toEqual([name, false]);
      runFrames();
      expect([name, callsOf(p.canvas).includes(COPY)]).toEqual([name, false]);
      if (after === 'moved') {
        expect([name, matrix(p.canvas.style.transform)]).toEqual([name, [1, 0, 0, 1, 50, -25]]);
        expect([name, matrix(p.labels.style.transform)]).toEqual([name, [1, 0, 0, 1, 20, 0]]);
      } else {
        expect([name, p.canvas.style.transform, p.labels.style.transform]).toEqual([name, '', '']);
      }
    }
  });
});
