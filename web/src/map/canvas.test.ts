// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupsOf } from '../app/groups';
import { CanvasPainter, SLICE, type Palette } from './canvas';
import { layoutMap } from './layout';
import { MapPhysics } from './physics';
import { buildScene, type HoverLayer, type Scene } from './scene';
import { shareArrow } from './geometry';
import { chat, mapOf, noMarks, project } from './testData';
import { recordingContext } from './testCanvas';

const palette: Palette = {
  slots: Array.from({ length: 10 }, (_, i) => `#${String(i).repeat(6)}`),
  auraCore: 0.16,
  auraMid: 0.06,
  text: '#111111',
  raised: '#ffffff',
  danger: '#bb3333',
  ok: '#338833',
};

afterEach(() => vi.restoreAllMocks());

describe('CanvasPainter in steps', () => {
  it('draws in several steps exactly what it draws at once, at every zoom', () => {
    // Three projects with more chats between them than a few steps take, a link and shares.
    const chats = Array.from({ length: 3 * SLICE }, (_, i) => chat(`c${i}`, 1 + (i % 3), { global_ideas: i % 97 === 0 ? 1 : 0 }));
    const data = mapOf({ projects: [project(1, 'alpha'), project(2, 'beta'), project(3, 'gamma')], chats, links: [{ a: 1, b: 2 }], shares: [{ chat: 'c0', to: 3, ideas: 1, memories: [] }] });
    const layout = layoutMap(data);
    const physics = new MapPhysics();
    physics.sync(layout, data.links, false);
    const calls: string[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recordingContext(calls) as never);
    for (const k of [0.05, 0.3, 1]) {
      const scene = buildScene({
        layout,
        bodies: { projects: physics.projects, chats: physics.chats, reach: (id) => physics.reach(id) },
        groups: groupsOf(data.projects, data.links),
        links: data.links,
        shares: data.shares,
        marks: noMarks,
        k,
        slot: (id) => id,
      });
      const options = { view: { x: 600, y: 400, k }, width: 1200, height: 800, dpr: 1, flow: null };
      const painter = new CanvasPainter();
      painter.setPalette(palette);
      const canvas = document.createElement('canvas');
      // The first drawing makes the glows' stamps as well.
      painter.draw(canvas, scene, options);
      calls.length = 0;
      painter.draw(canvas, scene, options);
      const once = calls.splice(0);
      const steps = painter.start(canvas, scene, options)!;
      let count = 0;
      while (!steps.next().done) count++;
      expect([k, calls.splice(0)]).toEqual([k, once]);
      // Zoomed out, every chat is on screen: the dots alone take a step per SLICE of them.
      if (k === 0.05) expect(count).toBeGreaterThanOrEqual(scene.chats.length / SLICE);
    }
  });
});

describe('CanvasPainter share arrows', () => {
  // Zoomed in on the large map, the dashed flow along 140,000 px of arrows took 200 to 400 ms a drawing.
  const sceneOf = (arrows: number, length: number): Scene => ({
    frames: [],
    glows: [],
    clusters: [],
    chats: [],
    dragArrows: [],
    cut: null,
    shares: Array.from({ length: arrows }, (_, i) => {
      const arrow = shareArrow({ x: 0, y: 10 * i }, { x: length + 3, y: 10 * i }, 0)!;
      return { key: `c${i}>2`, chat: `c${i}`, from: 1, to: 2, slot: 1, hot: false, arrow };
    }),
  });
  const cases: Array<[string, Scene, number, number | null, { dashed: boolean; width: string }]> = [
    ['a few arrows at full strength', sceneOf(5, 700), 1, null, { dashed: true, width: '1.2000' }],
    ['more arrows on screen than the budget, standing still', sceneOf(40, 700), 1, null, { dashed: false, width: '1.2000' }],
    ['as many, flowing', sceneOf(40, 700), 1, 1000, { dashed: true, width: '1.2000' }],
    // Faded: a hairline of one device pixel.
    ['zoomed out', sceneOf(5, 700), 0.3, null, { dashed: false, width: (1 / 0.3).toFixed(4) }],
  ];
  it.each(cases)('dashes and widths: %s', (_, scene, k, flow, want) => {
    const calls: string[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recordingContext(calls) as never);
    const painter = new CanvasPainter();
    painter.setPalette(palette);
    painter.draw(document.createElement('canvas'), scene, { view: { x: 0, y: 0, k }, width: 800, height: 600, dpr: 1, flow });
    expect(calls.some((c) => c.startsWith('lineDashOffset='))).toBe(want.dashed);
    expect(calls).toContain(`lineWidth=${want.width}`);
  });

  it('cuts a long arrow to the screen before stroking it', () => {
    const calls: string[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recordingContext(calls) as never);
    const painter = new CanvasPainter();
    painter.setPalette(palette);
    painter.draw(document.createElement('canvas'), sceneOf(1, 100_000), { view: { x: 0, y: 0, k: 1 }, width: 800, height: 600, dpr: 1, flow: null });
    const curve = calls.find((c) => c.startsWith('quadraticCurveTo('))!;
    const endX = Number(curve.slice('quadraticCurveTo('.length, -1).split(', ')[2]);
    expect(endX).toBeLessThan(800 + 100_000 / 32);
    // The head lies far off screen: not drawn.
    expect(calls.filter((c) => c.startsWith('lineTo('))).toHaveLength(0);
  });
});

describe('CanvasPainter hover', () => {
  const arrow = (from: { x: number; y: number }, to: { x: number; y: number }, i: number) => ({
    key: `c${i}>2`,
    chat: `c${i}`,
    from: 1,
    to: 2,
    slot: 1,
    hot: false,
    arrow: shareArrow(from, to, i % 3)!,
  });
  const shares = [arrow({ x: 0, y: 0 }, { x: 300, y: 120 }, 0), arrow({ x: 40, y: 200 }, { x: -150, y: 50 }, 1), arrow({ x: 10, y: 10 }, { x: 5000, y: 10 }, 2), arrow({ x: 0, y: 0 }, { x: 120, y: 0 }, 3)];
  const box = { width: 800, height: 600 };
  type Case = [string, HoverLayer, { x: number; y: number; k: number }, number];
  const cases: Case[] = [
    ['a project with two shares', { shares: shares.slice(0, 2), cut: null }, { x: 400, y: 300, k: 1 }, 1],
    ['a share and its cut button, zoomed out', { shares: shares.slice(0, 1), cut: shares[0].arrow.mid }, { x: 400, y: 300, k: 0.25 }, 1],
    ['a share that leaves the screen, zoomed in', { shares: shares.slice(2), cut: shares[2].arrow.mid }, { x: 100, y: 300, k: 3 }, 1],
    // The chevron and the button reach past the curve's own box.
    ['a short share and its cut button, zoomed in', { shares: shares.slice(3), cut: shares[3].arrow.mid }, { x: 100, y: 300, k: 3 }, 1],
    ['a short share and its cut button, zoomed out', { shares: shares.slice(3), cut: shares[3].arrow.mid }, { x: 100, y: 300, k: 0.25 }, 1],
    ['two shares on a screen of two pixels a point', { shares: shares.slice(0, 2), cut: shares[1].arrow.mid }, { x: 400.5, y: 300.25, k: 0.8 }, 2],
  ];
  const numbers = (call: string) => call.slice(call.indexOf('(') + 1, -1).split(', ').map(Number);
  // Every point a path of the hover runs through (and a circle's reach), in the canvas's pixels.
  const pointsOf = (calls: string[]) => {
    const [a, , , , e, f] = numbers([...calls].reverse().find((c) => c.startsWith('setTransform('))!);
    const points: Array<{ x: number; y: number }> = [];
    for (const c of calls) {
      const name = c.slice(0, c.indexOf('('));
      if (!['moveTo', 'lineTo', 'quadraticCurveTo', 'arc'].includes(name)) continue;
      const n = numbers(c);
      if (name === 'arc') for (const [dx, dy] of [[-1, 0], [1, 0], [0, -1], [0, 1]]) points.push({ x: a * (n[0] + dx * n[2]) + e, y: a * (n[1] + dy * n[2]) + f });
      else for (let i = 0; i + 1 < n.length; i += 2) points.push({ x: a * n[i] + e, y: a * n[i + 1] + f });
    }
    return points;
  };
  const setUp = () => {
    const calls: string[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recordingContext(calls) as never);
    const painter = new CanvasPainter();
    painter.setPalette(palette);
    return { calls, painter, canvas: document.createElement('canvas') };
  };

  it.each(cases)('gives back the pixels it drew on, with room for the line and its smoothing: %s', (_, layer, view, dpr) => {
    const { calls, painter, canvas } = setUp();
    const drawn = painter.drawHover(canvas, layer, { view, ...box, dpr }, null)!;
    expect(drawn).not.toBeNull();
    expect([drawn.x0, drawn.y0, drawn.x1, drawn.y1].every(Number.isInteger)).toBe(true);
    // The canvas covers the box, as the scene's does: the same pixels, drawn with the box's transform.
    expect([canvas.width, canvas.height]).toEqual([box.width * dpr, box.height * dpr]);
    const room = 2 * dpr;
    const inCanvas = (p: { x: number; y: number }) => p.x >= 0 && p.x <= canvas.width && p.y >= 0 && p.y <= canvas.height;
    for (const p of pointsOf(calls).filter(inCanvas)) {
      expect(p.x >= (drawn.x0 > 0 ? drawn.x0 + room : 0) && p.x <= (drawn.x1 < canvas.width ? drawn.x1 - room : canvas.width)).toBe(true);
      expect(p.y >= (drawn.y0 > 0 ? drawn.y0 + room : 0) && p.y <= (drawn.y1 < canvas.height ? drawn.y1 - room : canvas.height)).toBe(true);
    }
  });

  it('clears only what the last hover drew, never the whole canvas, and keeps its size', () => {
    const { calls, painter, canvas } = setUp();
    const o = { view: { x: 400, y: 300, k: 1 }, ...box, dpr: 1 };
    const clears = () => calls.filter((c) => c.startsWith('clearRect('));
    const first = painter.drawHover(canvas, { shares: shares.slice(0, 1), cut: null }, o, null)!;
    // Sized anew, the canvas is blank already.
    expect(clears()).toEqual([]);
    calls.length = 0;
    const second = painter.drawHover(canvas, { shares: shares.slice(1, 2), cut: null }, o, first)!;
    expect(clears()).toEqual([`clearRect(${[first.x0, first.y0, first.x1 - first.x0, first.y1 - first.y0].map((v) => v.toFixed(4)).join(', ')})`]);
    expect(calls.some((c) => c.startsWith('stroke('))).toBe(true);
    calls.length = 0;
    expect(painter.drawHover(canvas, { shares: [], cut: null }, o, second)).toBeNull();
    expect(clears()).toHaveLength(1);
    expect(calls.some((c) => c.startsWith('stroke('))).toBe(false);
    expect([canvas.width, canvas.height]).toEqual([800, 600]);
  });
});
