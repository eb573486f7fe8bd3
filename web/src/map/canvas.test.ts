// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupsOf } from '../app/groups';
import { CanvasPainter, SLICE, type Palette } from './canvas';
import { layoutMap } from './layout';
import { MapPhysics } from './physics';
import { buildScene, type Scene } from './scene';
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
