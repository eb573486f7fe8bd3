// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupsOf } from '../app/groups';
import { layoutMap } from './layout';
import { bodiesOf, Painter } from './paint';
import { buildScene, withoutHover, type SceneMarks } from './scene';
import { colorIndex } from '../app/colors';
import { MapPhysics } from './physics';
import { chat, mapOf, noMarks, project } from './testData';
import { recordingContext } from './testCanvas';

function setUp(data = mapOf({ projects: [project(1, 'alpha')], chats: [chat('a', 1)] })) {
  const root = document.createElement('div');
  root.innerHTML =
    '<canvas class="map-canvas"></canvas><canvas class="map-overlay"></canvas><div class="map-labels"><button data-project-tag="1"></button><button data-chat-spot="" data-chat="a"></button></div>';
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
  const overlay = root.querySelector<HTMLCanvasElement>('canvas.map-overlay')!;
  const labels = root.querySelector<HTMLElement>('.map-labels')!;
  // happy-dom lays nothing out: the canvases get the size of a map box.
  for (const c of [canvas, overlay]) {
    Object.defineProperty(c, 'clientWidth', { value: 800, configurable: true });
    Object.defineProperty(c, 'clientHeight', { value: 600, configurable: true });
  }
  return { physics, painter, extras, tag, spot, canvas, overlay, labels, data };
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

  it("puts the names and spots in place before it reads the canvas's size", () => {
    // The drawing read the canvas's size first, which laid out the large map's new names where the render left
    // them; placed after that, they were styled again when the collision pass measured them.
    const { physics, painter, extras, tag, spot, canvas } = setUp();
    const seen: string[] = [];
    Object.defineProperty(canvas, 'clientWidth', {
      get: () => {
        seen.push(`${tag.style.transform} | ${spot.style.transform} ${spot.style.width}`);
        return 800;
      },
    });
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    expect(tag.style.transform).not.toBe('');
    expect(seen.length).toBeGreaterThan(0);
    expect(new Set(seen)).toEqual(new Set([`${tag.style.transform} | ${spot.style.transform} ${spot.style.width}`]));
  });

  it("puts the names and spots in place for the rest after a pan before it reads the canvas's size", () => {
    // The rest after a pan read the canvas's size before it moved the names: the read laid out the render's new
    // names, and the collision pass that measured them next laid out every moved name once more.
    const { physics, painter, extras, tag, spot, canvas } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.5 }));
    const seen: string[] = [];
    Object.defineProperty(canvas, 'clientWidth', {
      get: () => {
        seen.push(`${tag.style.transform} | ${spot.style.transform}`);
        return 800;
      },
    });
    const before = tag.style.transform;
    painter.paintChanged(physics, extras({ x: 40, y: -5, k: 0.5 }));
    expect(tag.style.transform).not.toBe(before);
    expect(seen.length).toBeGreaterThan(0);
    expect(new Set(seen)).toEqual(new Set([`${tag.style.transform} | ${spot.style.transform}`]));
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
  // The first frame still asked for.
  const runFrame = () => {
    const i = frames.findIndex((f) => f !== null);
    const f = frames[i]!;
    frames[i] = null;
    f(0);
  };
  // A clock that moves 10 ms at every look: each frame of a sharp drawing draws one step.
  const slowClock = () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 10));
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
  // The canvases the page makes from now on (the spare one among them).
  const canvasesMade = () => {
    const made: HTMLCanvasElement[] = [];
    const create = document.createElement.bind(document);
    vi.spyOn(document, 'createElement').mockImplementation(((name: string) => {
      const e = create(name);
      if (name === 'canvas') made.push(e as HTMLCanvasElement);
      return e;
    }) as typeof document.createElement);
    return made;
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
    // A pan leaves the scale as it was, and with it the scene.
    expect(painter.scene).toBe(first);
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

  it("shows a turn past the moved bitmap's range at once, scaled, and draws the sharp drawing in steps", () => {
    // A wheel turn that left the bitmap's scale range drew the whole scene within the frame: on the large map
    // that frame took 100 ms and more.
    stub();
    const { physics, painter, extras, canvas } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    callsOf(canvas).length = 0;
    const far = extras({ x: 10, y: 20, k: 0.1 });
    painter.paintView(physics, far);
    expect(painter.drawing).toBe(true);
    expect(painter.scene).not.toBe(first);
    expect(matrix(canvas.style.transform)[0]).toBeCloseTo(0.2, 9);
    expect(callsOf(canvas)).toEqual([]);
    runFrames();
    expect(callsOf(canvas).filter((c) => c === COPY)).toHaveLength(1);
    expect(canvas.style.transform).toBe('');
    expect((canvas as { mapView?: unknown }).mapView).toBe(far.view);
  });

  it.each([
    ['within the bitmap\'s range', { x: 30, y: 20, k: 0.6 }, false, { due: false, drawing: false }],
    ['past its range, still on the move', { x: 10, y: 20, k: 0.1 }, false, { due: true, drawing: false }],
    ['past its range, held still', { x: 10, y: 20, k: 0.1 }, true, { due: false, drawing: true }],
  ] as const)('starts the sharp drawing of a view past the moved bitmap only when asked: %s', (_, view, start, want) => {
    // Each notch of a wheel turn that left the bitmap's range built the scene again for a drawing that the next
    // notch dropped; the view asks for it once it holds still for a frame.
    stub();
    const { physics, painter, extras, canvas } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    const due = painter.paintView(physics, extras(view), start);
    expect({ due, drawing: painter.drawing }).toEqual(want);
    expect(painter.scene === first).toBe(!want.drawing);
    // The moved bitmap stands for the view either way.
    expect(matrix(canvas.style.transform)[0]).toBeCloseTo(view.k / 0.5, 9);
  });

  it.each([
    ['a pan past the edge', { x: 2000, y: -5, k: 0.5 }],
    ['a wheel turn past the scale range', { x: 10, y: 20, k: 0.1 }],
  ] as const)("shows a rest past the moved bitmap's range moved, and draws it sharp in steps: %s", (_, view) => {
    // The rest after a long pan drew the whole scene within the frame after the release: on the large map in
    // the window that frame took 150 ms and more.
    stub();
    const { physics, painter, extras, tag, canvas, labels } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const before = tag.style.transform;
    const rested = extras(view);
    painter.paintView(physics, rested, false);
    callsOf(canvas).length = 0;
    painter.paintChanged(physics, rested);
    expect(painter.drawing).toBe(true);
    expect(callsOf(canvas)).toEqual([]);
    const [r, , , , tx, ty] = matrix(canvas.style.transform);
    expect([r, tx, ty]).toEqual([view.k / 0.5, view.x - 10 * (view.k / 0.5), view.y - 20 * (view.k / 0.5)]);
    // The names stand where the resting view puts them.
    expect(labels.style.transform).toBe('');
    expect(tag.style.transform).not.toBe(before);
    runFrames();
    expect(callsOf(canvas).filter((c) => c === COPY)).toHaveLength(1);
    expect(canvas.style.transform).toBe('');
    expect((canvas as { mapView?: unknown }).mapView).toBe(rested.view);
  });

  it('builds the scene for a rest again only when more than the view\'s place changed', () => {
    const linked = mapOf({
      projects: [project(1, 'alpha'), project(2, 'beta')],
      chats: [chat('a', 1), chat('b', 2)],
      links: [{ a: 1, b: 2 }],
      shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }],
    });
    type Case = [string, { x: number; y: number; k: number }, SceneMarks, ((p: ReturnType<typeof setUp>) => void) | null, boolean];
    const cases: Case[] = [
      ['a pan', { x: 40, y: -5, k: 0.5 }, noMarks, null, true],
      ['a pan past the edge', { x: 2000, y: -5, k: 0.5 }, noMarks, null, true],
      ['a zoom', { x: 40, y: -5, k: 0.3 }, noMarks, null, false],
      ['a pan with a chat selected', { x: 40, y: -5, k: 0.5 }, { ...noMarks, selected: 'a' }, null, false],
      [
        'a pan after the springs moved a chat',
        { x: 40, y: -5, k: 0.5 },
        noMarks,
        (p) => {
          p.physics.chats.get('b')!.x += 30;
          p.painter.paint(p.physics, p.extras({ x: 10, y: 20, k: 0.5 }));
        },
        true,
      ],
    ];
    for (const [name, view, marks, before, kept] of cases) {
      stub();
      const p = setUp(linked);
      p.painter.paint(p.physics, p.extras({ x: 10, y: 20, k: 0.5 }));
      before?.(p);
      const first = p.painter.scene;
      const rested = { ...p.extras(view), marks };
      p.painter.paintView(p.physics, rested);
      p.painter.paintChanged(p.physics, rested);
      runFrames();
      expect([name, p.painter.scene === first]).toEqual([name, kept]);
      const fresh = buildScene({ ...rested, bodies: bodiesOf(p.physics), marks: withoutHover(marks), k: view.k, slot: colorIndex });
      expect([name, p.painter.scene]).toEqual([name, fresh]);
    }
  });

  it('places the names for a view whose sharp drawing finished before the view rested', () => {
    // The drawing started by a wheel turn past the bitmap's range was done before the render for the resting
    // view, which then found nothing changed and left the names moved instead of placing them.
    stub();
    const { physics, painter, extras, tag, canvas, labels } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const far = extras({ x: 10, y: 20, k: 0.1 });
    painter.paintView(physics, far);
    runFrames();
    expect(canvas.style.transform).toBe('');
    expect(labels.style.transform).not.toBe('');
    const copies = callsOf(canvas).filter((c) => c === COPY).length;
    painter.paintChanged(physics, far);
    expect(labels.style.transform).toBe('');
    expect(painter.drawing).toBe(false);
    runFrames();
    expect(callsOf(canvas).filter((c) => c === COPY)).toHaveLength(copies);
    const c = physics.projects.get(1)!;
    expect(/translate\(([-\d.]+)px/.exec(tag.style.transform)![1]).toBe(String(10 + c.x * 0.1));
  });

  it("moves the hover's canvas with the view and draws it again only once the view rests", () => {
    // Every wheel turn over a project drew its strong arrows again, some 15 ms a frame on the large map.
    stub();
    const shared = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta')], chats: [chat('a', 1)], shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }] });
    const { physics, painter, extras, canvas, overlay } = setUp(shared);
    const hovered = (view: { x: number; y: number; k: number }) => ({ ...extras(view), marks: { ...noMarks, hoveredProject: 1 } });
    painter.paint(physics, hovered({ x: 10, y: 20, k: 0.5 }));
    const drawn = callsOf(overlay).length;
    expect(drawn).toBeGreaterThan(0);
    painter.paintView(physics, hovered({ x: 40, y: -5, k: 0.6 }));
    expect(callsOf(overlay)).toHaveLength(drawn);
    expect(overlay.style.transform).toBe(canvas.style.transform);
    expect(overlay.style.transform).not.toBe('');
    painter.paintChanged(physics, hovered({ x: 40, y: -5, k: 0.6 }));
    expect(callsOf(overlay).length).toBeGreaterThan(drawn);
    expect(overlay.style.transform).toBe('');
  });

  it.each([
    ['nothing ever hovered', [noMarks], false],
    ['a hover that has ended', [{ ...noMarks, hoveredProject: 1 }, noMarks], false],
    ['a hover drawn', [noMarks, { ...noMarks, hoveredProject: 1 }], true],
  ] as const)("moves the hover's canvas with a view change only while a hover is drawn on it: %s", (_, hovers, moves) => {
    // A blank canvas moved with the view is a layer of the box's size that Chromium moves and blends on every
    // step of a wheel zoom.
    stub();
    const shared = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta')], chats: [chat('a', 1)], shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }] });
    const { physics, painter, extras, canvas, overlay } = setUp(shared);
    const view = { x: 10, y: 20, k: 0.5 };
    painter.paint(physics, extras(view));
    for (const marks of hovers) painter.paintHover({ view, marks });
    const marks = hovers[hovers.length - 1];
    painter.paintView(physics, { ...extras({ x: 40, y: -5, k: 0.6 }), marks });
    expect(canvas.style.transform).not.toBe('');
    expect(overlay.style.transform).toBe(moves ? canvas.style.transform : '');
  });

  it('keeps a sharp drawing under way while it can stand in for the view, and drops it when not', () => {
    type Case = [string, (p: ReturnType<typeof setUp>) => void, { drawing: boolean; copies: number; canvas: number[]; labels: number[] }];
    const cases: Case[] = [
      // Finished, it is shown moved to the view of the moment; the names move from where they were placed.
      ['a new pan', (p) => p.painter.paintView(p.physics, p.extras({ x: 60, y: -5, k: 0.5 })), { drawing: true, copies: 1, canvas: [1, 0, 0, 1, 20, 0], labels: [1, 0, 0, 1, 20, 0] }],
      // Past what its bitmap could stand in for: a drawing for the new view takes its place.
      ['a pan past the edge', (p) => p.painter.paintView(p.physics, p.extras({ x: 2000, y: -5, k: 0.5 })), { drawing: true, copies: 1, canvas: [1, 0, 0, 1, 0, 0], labels: [1, 0, 0, 1, 1960, 0] }],
      ['a frame of the springs', (p) => p.painter.paint(p.physics, p.extras({ x: 40, y: -5, k: 0.5 })), { drawing: false, copies: 0, canvas: [1, 0, 0, 1, 0, 0], labels: [1, 0, 0, 1, 0, 0] }],
    ];
    for (const [name, next, want] of cases) {
      stub();
      const p = setUp();
      p.painter.paint(p.physics, p.extras({ x: 10, y: 20, k: 0.5 }));
      const rested = p.extras({ x: 40, y: -5, k: 0.5 });
      p.painter.paintView(p.physics, rested);
      p.painter.paintChanged(p.physics, rested);
      expect([name, p.painter.drawing]).toEqual([name, true]);
      next(p);
      expect([name, p.painter.drawing]).toEqual([name, want.drawing]);
      runFrames();
      expect([name, callsOf(p.canvas).filter((c) => c === COPY).length]).toEqual([name, want.copies]);
      expect([name, matrix(p.canvas.style.transform), matrix(p.labels.style.transform)]).toEqual([name, want.canvas, want.labels]);
    }
  });

  it("gives back the spare canvas's bitmap once its drawing is shown, and draws the next one as sharp", () => {
    // Kept, the spare held a bitmap of the whole box from the first wheel turn on, for as long as the map was open.
    stub();
    const made = canvasesMade();
    const { physics, painter, extras, canvas } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    let spare: HTMLCanvasElement | undefined;
    slowClock();
    let drawnOnSpare = 0;
    for (const [turn, k] of [[1, 0.1], [2, 0.02]] as const) {
      painter.paintView(physics, extras({ x: 10, y: 20, k }));
      // The first turn makes the spare; the second draws on the same one again.
      spare ??= made.at(-1)!;
      expect(made.at(-1)).toBe(spare);
      // It is sized, cleared and drawn on from the drawing's first frame on, not in the one that starts it.
      expect([turn, callsOf(spare).length]).toEqual([turn, drawnOnSpare]);
      runFrame();
      expect([turn, spare.width, spare.height, painter.drawing]).toEqual([turn, 800, 600, true]);
      runFrames();
      drawnOnSpare = callsOf(spare).length;
      expect([turn, callsOf(canvas).filter((c) => c === COPY).length]).toEqual([turn, turn]);
      expect([turn, canvas.width, canvas.height, spare.width, spare.height]).toEqual([turn, 800, 600, 0, 0]);
    }
  });

  it('gives back every canvas bitmap and stops a sharp drawing under way when the map leaves the page', () => {
    // A canvas taken off the page keeps its bitmap until the script engine's next full collection.
    stub();
    const made = canvasesMade();
    const shared = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta')], chats: [chat('a', 1)], shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }] });
    const { physics, painter, extras, canvas, overlay } = setUp(shared);
    const view = { x: 10, y: 20, k: 0.5 };
    painter.paint(physics, { ...extras(view), marks: { ...noMarks, hoveredProject: 1 } });
    // A wheel turn past the bitmap's range starts a sharp drawing on the spare canvas.
    painter.paintView(physics, extras({ ...view, k: 0.1 }));
    const spare = made.at(-1)!;
    slowClock();
    runFrame();
    expect([canvas.width, overlay.width, spare.width, painter.drawing]).toEqual([800, 800, 800, true]);
    painter.dispose();
    expect([canvas, overlay, spare].map((c) => [c.width, c.height])).toEqual([[0, 0], [0, 0], [0, 0]]);
    expect(painter.drawing).toBe(false);
    // Nothing is drawn on them afterwards, whatever is still asked.
    runFrames();
    painter.paint(physics, extras(view));
    painter.paintHover({ ...extras(view), marks: { ...noMarks, hoveredProject: 1 } });
    expect([canvas, overlay, spare].map((c) => [c.width, c.height])).toEqual([[0, 0], [0, 0], [0, 0]]);
  });

  it("keeps the hover's canvas at the box's size when the hover ends, clearing only what it drew, and draws the next hover", () => {
    // A canvas sized anew is painted again whole in a window that composites nothing: a pointer move onto a
    // share after the hover's canvas was given back cost as much as a frame of a pan.
    stub();
    const shared = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta')], chats: [chat('a', 1)], shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }] });
    const { physics, painter, extras, overlay } = setUp(shared);
    const view = { x: 10, y: 20, k: 0.5 };
    const hovered = { ...extras(view), marks: { ...noMarks, hoveredProject: 1 } };
    const clears = () => callsOf(overlay).filter((c) => c.startsWith('clearRect('));
    painter.paint(physics, hovered);
    expect([overlay.width, overlay.height]).toEqual([800, 600]);
    const drawn = callsOf(overlay).length;
    const made = clears().length;
    painter.paintHover(extras(view));
    expect([overlay.width, overlay.height]).toEqual([800, 600]);
    expect(clears()).toHaveLength(made + 1);
    expect(clears().at(-1)).not.toBe('clearRect(0.0000, 0.0000, 800.0000, 600.0000)');
    expect(callsOf(overlay).some((c, i) => i >= drawn && c.startsWith('stroke('))).toBe(false);
    // Nothing was drawn since: the next hover clears nothing.
    painter.paintHover(hovered);
    expect(clears()).toHaveLength(made + 1);
    expect(callsOf(overlay).some((c, i) => i >= drawn && c.startsWith('stroke('))).toBe(true);
  });

  it("sizes the hover's canvas and makes its bitmap with the scene's drawing, so the first hover neither sizes nor clears it", () => {
    stub();
    const shared = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta')], chats: [chat('a', 1)], shares: [{ chat: 'a', to: 2, ideas: 1, memories: [] }] });
    const { physics, painter, extras, overlay } = setUp(shared);
    const view = { x: 10, y: 20, k: 0.5 };
    const sizes: Array<[string, number]> = [];
    for (const side of ['width', 'height'] as const) {
      let value = overlay[side];
      Object.defineProperty(overlay, side, { get: () => value, set: (v: number) => (sizes.push([side, v]), (value = v)), configurable: true });
    }
    painter.paint(physics, extras(view));
    expect(sizes).toEqual([['width', 800], ['height', 600]]);
    // Its bitmap is made by a clear of one pixel; nothing is drawn on it until something is hovered.
    const made = ['clearRect(0.0000, 0.0000, 1.0000, 1.0000)'];
    expect(callsOf(overlay)).toEqual(made);
    painter.paintHover({ ...extras(view), marks: { ...noMarks, hoveredProject: 1 } });
    expect(sizes).toHaveLength(2);
    expect(callsOf(overlay).some((c) => c.startsWith('stroke('))).toBe(true);
    expect(callsOf(overlay).filter((c) => c.startsWith('clearRect('))).toEqual(made);
    // A box of a new size sizes it again with the next drawing of the scene.
    Object.defineProperty(overlay, 'clientWidth', { value: 640, configurable: true });
    const canvas = overlay.parentElement!.querySelector<HTMLCanvasElement>('canvas.map-canvas')!;
    Object.defineProperty(canvas, 'clientWidth', { value: 640, configurable: true });
    painter.paint(physics, extras(view));
    expect(sizes.slice(2)).toEqual([['width', 640], ['height', 600]]);
  });
});
