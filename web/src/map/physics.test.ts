import { describe, expect, it } from 'vitest';
import { drift, MapPhysics } from './physics';
import { applyOffsets, layoutMap } from './layout';
import { chat, mapOf, project } from './testData';

const data = mapOf({
  projects: [project(1, 'one'), project(2, 'two')],
  chats: [chat('a', 1), chat('b', 1, { ideas: 6 }), chat('c', 2)],
  links: [{ a: 1, b: 2 }],
});
const layout = layoutMap(data);

function settle(physics: MapPhysics, limit = 5000): number {
  let steps = 0;
  while (physics.restless() && steps < limit) {
    physics.step();
    steps++;
  }
  return steps;
}

describe('MapPhysics', () => {
  it('starts new bodies at home and at rest', () => {
    const physics = new MapPhysics();
    physics.sync(layout, data.links, false);
    expect(physics.restless()).toBe(false);
    const p = physics.projects.get(1)!;
    expect([p.x, p.y]).toEqual([layout.byProject.get(1)!.x, layout.byProject.get(1)!.y]);
    expect(physics.links).toHaveLength(1);
  });

  it('without drift settles back home after a push', () => {
    const physics = new MapPhysics();
    physics.sync(layout, data.links, false);
    const p = physics.projects.get(1)!;
    p.x += 120;
    p.vy = 15;
    physics.chats.get('c')!.x -= 40;
    expect(physics.restless()).toBe(true);
    const steps = settle(physics);
    expect(steps).toBeLessThan(5000);
    for (const body of [...physics.projects.values(), ...physics.chats.values()]) {
      const home = 'project' in body ? physics.projects.get(body.project)! : null;
      const hx = home ? home.x + body.hx : body.hx;
      const hy = home ? home.y + body.hy : body.hy;
      expect(Math.hypot(body.x - hx, body.y - hy)).toBeLessThan(3);
    }
  });

  it('never moves a pinned body and keeps reporting it restless', () => {
    const physics = new MapPhysics();
    physics.sync(layout, data.links, true);
    const p = physics.projects.get(2)!;
    p.pinned = true;
    p.x += 50;
    const held = [p.x, p.y];
    for (let i = 0; i < 200; i++) physics.step();
    expect([p.x, p.y]).toEqual(held);
    expect(physics.restless()).toBe(true);
  });

  it('keeps the position and speed of known bodies on a new layout and drops bodies that left', () => {
    const physics = new MapPhysics();
    physics.sync(layout, data.links, false);
    const p = physics.projects.get(1)!;
    p.x += 30;
    p.vx = 2;
    const moved = applyOffsets(layout, { '1': { x: 200, y: 0 } }, {});
    const smaller = { ...moved, clusters: moved.clusters.filter((c) => c.project.id === 1) };
    physics.sync(smaller, data.links, false);
    const after = physics.projects.get(1)!;
    expect(after.x).toBe(p.x);
    expect(after.vx).toBe(2);
    expect(after.hx).toBe(moved.byProject.get(1)!.x);
    expect(physics.projects.has(2)).toBe(false);
    expect(physics.chats.has('c')).toBe(false);
    expect(physics.links).toHaveLength(0);
  });

  it('reaches as far as the outermost chat plus its radius and ten', () => {
    const physics = new MapPhysics();
    physics.sync(layout, data.links, false);
    const cluster = layout.byProject.get(1)!;
    const want = Math.max(cluster.r, ...cluster.chats.map((n) => Math.hypot(n.x - cluster.x, n.y - cluster.y) + n.r + 10));
    expect(physics.reach(1)).toBeCloseTo(want, 9);
    expect(physics.reach(99)).toBe(0);
  });

  it('drifts only when floating, within its amplitude', () => {
    expect(drift(false, 12, 0.3, 3.4, 0.085)).toEqual({ x: 0, y: 0 });
    for (let t = 0; t < 30; t += 0.7) {
      const d = drift(true, t, 0.42, 3.4, 0.085);
      expect(Math.abs(d.x)).toBeLessThanOrEqual(3.4 + 1e-9);
      expect(Math.abs(d.y)).toBeLessThanOrEqual(3.4 + 1e-9);
    }
    expect(drift(true, 0, 0, 2, 1)).toEqual({ x: 0, y: 2 });
  });
});
