// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { groupsOf } from '../app/groups';
import { layoutMap } from './layout';
import { Painter } from './paint';
import { MapPhysics } from './physics';
import { chat, mapOf, noMarks, project } from './testData';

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
  const extras = (view: { x: number; y: number; k: number }) => ({
    view,
    tagShifts: new Map(),
    layout,
    groups: groupsOf(data.projects, data.links),
    links: data.links,
    shares: data.shares,
    marks: noMarks,
  });
  const tag = root.querySelector<HTMLElement>('[data-project-tag]')!;
  const spot = root.querySelector<HTMLElement>('[data-chat-spot]')!;
  return { physics, painter, extras, tag, spot };
}

describe('Painter views', () => {
  it('draws the same scene again for a pan, builds it anew for a new scale or a simulation frame, and moves the names', () => {
    const { physics, painter, extras, tag, spot } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    const first = painter.scene;
    expect(first?.chats.map((c) => c.id)).toEqual(['a']);
    const before = tag.style.transform;

    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.5 }));
    expect(painter.scene).toBe(first);
    const shift = (text: string) => /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(text)!.slice(1).map(Number);
    const [x0, y0] = shift(before);
    const [x1, y1] = shift(tag.style.transform);
    expect([x1 - x0, y1 - y0]).toEqual([30, -25]);
    const c = physics.chats.get('a')!;
    const size = parseFloat(spot.style.width);
    expect(shift(spot.style.transform)).toEqual([40 + c.x * 0.5 - size / 2, -5 + c.y * 0.5 - size / 2]);

    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.8 }));
    expect(painter.scene).not.toBe(first);
    const second = painter.scene;
    painter.paint(physics, extras({ x: 40, y: -5, k: 0.8 }));
    expect(painter.scene).not.toBe(second);
  });
});
