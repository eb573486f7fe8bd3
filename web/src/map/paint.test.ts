// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { layoutMap } from './layout';
import { Painter } from './paint';
import { MapPhysics } from './physics';
import { chat, mapOf, project } from './testData';

function setUp() {
  const root = document.createElement('div');
  root.innerHTML =
    '<svg class="map-svg"><g data-world=""></g></svg><div class="map-labels"><button data-project-tag="1"></button></div>';
  const data = mapOf({ projects: [project(1, 'alpha')], chats: [chat('a', 1)] });
  const physics = new MapPhysics();
  physics.sync(layoutMap(data), data.links, false);
  const painter = new Painter(() => root);
  painter.collect();
  const layers = [root.querySelector<SVGElement>('.map-svg')!, root.querySelector<HTMLElement>('.map-labels')!];
  const world = () => root.querySelector('[data-world]')!.getAttribute('transform');
  const extras = (view: { x: number; y: number; k: number }) => ({ view, tagShifts: new Map(), leaving: null, hoveredShare: null });
  return { root, physics, painter, layers, world, extras };
}

describe('Painter views', () => {
  it('moves the drawn layers for a pan, and draws the world again for a new scale or a full paint', () => {
    const { physics, painter, layers, world, extras } = setUp();
    painter.paint(physics, extras({ x: 10, y: 20, k: 0.5 }));
    expect(world()).toBe('translate(10 20) scale(0.5)');

    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.5 }));
    expect(world()).toBe('translate(10 20) scale(0.5)');
    for (const layer of layers) {
      expect(layer.style.transform).toBe('translate(30px, -25px)');
      expect(layer.style.willChange).toBe('transform');
    }

    painter.paintView(physics, extras({ x: 40, y: -5, k: 0.8 }));
    expect(world()).toBe('translate(40 -5) scale(0.8)');
    for (const layer of layers) expect([layer.style.transform, layer.style.willChange]).toEqual(['', '']);

    painter.paintView(physics, extras({ x: 50, y: 0, k: 0.8 }));
    painter.paint(physics, extras({ x: 50, y: 0, k: 0.8 }));
    expect(world()).toBe('translate(50 0) scale(0.8)');
    for (const layer of layers) expect(layer.style.transform).toBe('');
  });
});
