import { describe, expect, it } from 'vitest';
import { groupsOf } from '../app/groups';
import { layoutMap } from './layout';
import { MapPhysics } from './physics';
import { buildScene, hitTest, hoverLayer, shareAt, shareStrength, withHover, withoutHover, type SceneMarks } from './scene';
import { chat, mapOf, noMarks, project } from './testData';

// Three projects: 1 and 2 linked, 3 alone; chat "a" of project 1 shares into project 3.
const data = mapOf({
  projects: [project(1, 'alpha'), project(2, 'beta'), project(3, 'gamma')],
  chats: [chat('a', 1), chat('b', 1, { global_ideas: 1 }), chat('c', 2), chat('d', 3)],
  links: [{ a: 1, b: 2 }],
  shares: [{ chat: 'a', to: 3, ideas: 1, memories: ['m1'] }],
});
const layout = layoutMap(data);
const physics = new MapPhysics();
physics.sync(layout, data.links, false);
const groups = groupsOf(data.projects, data.links);
const bodies = { projects: physics.projects, chats: physics.chats, reach: (id: number) => physics.reach(id) };

const none = noMarks;
const scene = (marks: Partial<SceneMarks> = {}, k = 1) =>
  buildScene({ layout, bodies, groups, links: data.links, shares: data.shares, marks: { ...none, ...marks }, k, slot: (id) => id % 10 });

describe('the map scene', () => {
  it('holds every frame, glow, share, cluster and chat at the bodies’ places', () => {
    const s = scene();
    expect(s.frames.map((f) => f.key)).toEqual(['1-2']);
    // Three glows along the link and one per project.
    expect(s.glows).toHaveLength(3 + 3);
    expect(s.clusters.map((c) => c.id)).toEqual([1, 2, 3]);
    expect(s.chats.map((c) => [c.id, c.x, c.y])).toEqual(['a', 'b', 'c', 'd'].map((id) => [id, physics.chats.get(id)!.x, physics.chats.get(id)!.y]));
    expect(s.chats.find((c) => c.id === 'b')!.global).toBe(true);
    expect(s.shares.map((sh) => [sh.key, sh.hot, sh.slot])).toEqual([['a>3', false, 1]]);
    expect(s.cut).toBeNull();
  });

  it('makes a share strong when one of its ends is selected or hovered', () => {
    const cases: Array<[string, Partial<SceneMarks>, boolean]> = [
      ['nothing marked', {}, false],
      ['its chat selected', { selected: 'a' }, true],
      ['a chat of its source project selected', { selected: 'b' }, true],
      ['a chat of its target selected', { selected: 'd' }, true],
      ['a chat of an unrelated project selected', { selected: 'c' }, false],
      ['its chat hovered', { hoveredChat: 'a' }, true],
      ['its target project hovered', { hoveredProject: 3 }, true],
      ['an unrelated project hovered', { hoveredProject: 2 }, false],
      ['the share itself hovered', { hoveredShare: 'a>3' }, true],
    ];
    for (const [name, marks, hot] of cases) expect([name, scene(marks).shares[0].hot]).toEqual([name, hot]);
  });

  it('fades quiet arrows as the map zooms out, down to a trace', () => {
    const want = [1, 1, 1, 0.5, 0.12, 0.12];
    [4, 1, 0.5, 0.275, 0.05, 0.01].forEach((k, i) => expect(shareStrength(k)).toBeCloseTo(want[i], 9));
  });

  it('shows the cut button at the hovered share’s middle, never during a drag', () => {
    const hovered = scene({ hoveredShare: 'a>3' });
    expect(hovered.cut).toEqual(hovered.shares[0].arrow.mid);
    const drop = { chat: 'a', from: 1, targets: [3], mode: 'share' as const, marks: { picked: [], blocked: [], dim: [2], dimChats: [2] } };
    const dragging = scene({ hoveredShare: 'a>3', drop });
    expect(dragging.cut).toBeNull();
    expect(dragging.dragArrows.map((d) => d.to)).toEqual([3]);
    expect(dragging.clusters.map((c) => [c.id, c.lit, c.target, c.dim])).toEqual([
      [1, false, false, false],
      [2, false, false, true],
      [3, true, true, false],
    ]);
    expect(dragging.chats.filter((c) => c.dim).map((c) => c.id)).toEqual(['c']);
  });

  it('splits the hover from the rest: the base without it and its layer show what the whole scene shows', () => {
    const drop = { chat: 'b', from: 1, targets: [2], mode: 'share' as const, marks: { picked: [], blocked: [], dim: [], dimChats: [] } };
    const cases: Array<[string, Partial<SceneMarks>]> = [
      ['nothing marked', {}],
      ['a chat with a share hovered', { hoveredChat: 'a' }],
      ['another chat of the source project hovered', { hoveredChat: 'b' }],
      ['a chat of the target hovered', { hoveredChat: 'd' }],
      ['an unrelated chat hovered', { hoveredChat: 'c' }],
      ['the target project hovered', { hoveredProject: 3 }],
      ['an unrelated project hovered', { hoveredProject: 2 }],
      ['the share hovered', { hoveredShare: 'a>3' }],
      ['the share hovered during a drag', { hoveredShare: 'a>3', drop }],
      ['the share hovered while its chat is selected', { hoveredShare: 'a>3', selected: 'a' }],
      ['a share that left the data hovered', { hoveredShare: 'x>9' }],
    ];
    for (const [name, marks] of cases) {
      const whole = scene(marks);
      const base = scene(withoutHover({ ...none, ...marks }));
      const layer = hoverLayer(base, { ...none, ...marks });
      const strong = (shares: typeof whole.shares) => shares.filter((s) => s.hot).map((s) => s.key);
      // The base never moves with the hover: it is the scene with nothing hovered.
      expect([name, base]).toEqual([name, scene({ ...marks, hoveredChat: null, hoveredProject: null, hoveredShare: null })]);
      expect([name, [...strong(base.shares), ...layer.shares.map((s) => s.key)].sort()]).toEqual([name, strong(whole.shares).sort()]);
      // A share already strong in the base is not drawn again on the layer.
      expect([name, layer.shares.some((s) => s.hot)]).toEqual([name, false]);
      expect([name, layer.cut]).toEqual([name, whole.cut]);
    }
  });

  it('finds the hovered share by its cut button on the base scene with the hover', () => {
    const base = scene();
    const { start, end, mid: cut } = base.shares[0].arrow;
    const layer = hoverLayer(base, { ...none, hoveredShare: 'a>3' });
    // The button's edge, off the line: only the button's own hit area reaches it.
    const d = Math.hypot(end.x - start.x, end.y - start.y);
    const off = { x: cut.x - (9 * (end.y - start.y)) / d, y: cut.y + (9 * (end.x - start.x)) / d };
    expect(shareAt(base, off, 1)).toBeNull();
    expect(shareAt(withHover(base, layer), off, 1)).toBe('a>3');
    expect(withHover(base, hoverLayer(base, none))).toBe(base);
  });

  it('leaves a project being dragged out of its frame, and keeps frame corners the same on screen', () => {
    const whole = scene({}, 1).frames[0].box;
    const without = scene({ leaving: 2 }, 1).frames[0].box;
    const area = (b: typeof whole) => (b.x1 - b.x0) * (b.y1 - b.y0);
    expect(area(without)).toBeLessThan(area(whole));
    expect(scene({}, 0.5).frames[0].radius).toBe(52);
  });

  it('fades chats without global ideas while the pointer is over the dock', () => {
    expect(scene({ dockHover: true }).chats.filter((c) => c.faded).map((c) => c.id)).toEqual(['a', 'c', 'd']);
  });
});

describe('the hit test', () => {
  const s = scene();
  const a = physics.chats.get('a')!;
  const p3 = physics.projects.get(3)!;
  const arrow = s.shares[0].arrow;
  const frame = s.frames[0].box;
  const far = { x: layout.bounds.x1 + 500, y: layout.bounds.y1 + 500 };

  it('finds a chat, else a project, else the share line and frame under the background', () => {
    const cases: Array<[string, { x: number; y: number }, number, Partial<ReturnType<typeof hitTest>>]> = [
      ['a chat’s dot', { x: a.x, y: a.y }, 1, { chat: 'a' }],
      ['just within the 7 units around a dot', { x: a.x + a.r + 6.5, y: a.y }, 1, { chat: 'a' }],
      ['a project’s cluster', { x: p3.x + physics.reach(3) - 1, y: p3.y }, 1, { project: 3 }],
      ['empty background', far, 1, {}],
      ['the middle of a share line', arrow.mid, 1, { share: 'a>3' }],
      ['inside a group frame, off its clusters', { x: frame.x0 + 2, y: frame.y0 + 2 }, 1, { frame: [1, 2] }],
    ];
    for (const [name, at, k, want] of cases) {
      const hit = hitTest(s, at, k);
      expect([name, hit]).toEqual([name, { chat: null, project: null, share: null, frame: null, ...want }]);
    }
  });

  it('takes a share line 7 screen pixels wide on either side at any zoom', () => {
    // Off the middle across the line: 6 px away hits, 9 px misses, in world units at each scale.
    const d = arrow.end.x - arrow.start.x;
    const e = arrow.end.y - arrow.start.y;
    const len = Math.hypot(d, e);
    const across = (px: number, k: number) => ({ x: arrow.mid.x + (-e / len) * (px / k), y: arrow.mid.y + (d / len) * (px / k) });
    for (const k of [0.2, 1, 3]) {
      const near = hitTest(s, across(6, k), k);
      const off = hitTest(s, across(9, k), k);
      if (near.chat === null && near.project === null) expect(near.share).toBe('a>3');
      if (off.chat === null && off.project === null) expect(off.share).toBeNull();
    }
  });
});
