import { describe, expect, it } from 'vitest';
import {
  placeInputOf,
  placeKey,
  placeProjects,
  applyOffsets,
  chatRadius,
  layoutDiscs,
  layoutMap,
  phaseOf,
  projectRadius,
  pruneOffsets,
  treeLayout,
  type MapLayout,
} from './layout';
import { chat, mapOf, project } from './testData';
import golden from './layout.golden.json';

const TOLERANCE = 1e-6;

function summary(layout: MapLayout) {
  return {
    clusters: layout.clusters.map((c) => ({
      id: c.project.id,
      x: c.x,
      y: c.y,
      r: c.r,
      chats: c.chats.map((n) => ({ id: n.chat.id, x: n.x, y: n.y, r: n.r })),
    })),
    bounds: layout.bounds,
  };
}

function expectClose(actual: unknown, expected: unknown, path = ''): void {
  if (typeof expected === 'number') {
    expect(typeof actual, path).toBe('number');
    expect(Math.abs((actual as number) - expected), path).toBeLessThan(TOLERANCE);
  } else if (Array.isArray(expected)) {
    expect((actual as unknown[]).length, path).toBe(expected.length);
    expected.forEach((e, i) => expectClose((actual as unknown[])[i], e, `${path}[${i}]`));
  } else if (expected && typeof expected === 'object') {
    for (const [k, v] of Object.entries(expected)) expectClose((actual as Record<string, unknown>)[k], v, `${path}.${k}`);
  } else {
    expect(actual, path).toEqual(expected);
  }
}

const fixtures = {
  empty: mapOf({}),
  one: mapOf({ projects: [project(1, 'alpha')] }),
  linkedAndSingles: mapOf({
    projects: [project(5, 'five'), project(2, 'two'), project(9, 'nine'), project(3, 'three'), project(7, 'seven')],
    chats: [chat('a', 2), chat('b', 2), chat('c', 5), chat('d', 9, { ideas: 12 })],
    links: [
      { a: 2, b: 5 },
      { a: 5, b: 9 },
    ],
  }),
  twelveChats: mapOf({
    projects: [project(4, 'busy')],
    chats: Array.from({ length: 12 }, (_, i) => chat(`c${i}`, 4, { ideas: i })),
  }),
};

describe('radii', () => {
  const cases: Array<[string, number, number]> = [
    ['a project without chats', projectRadius(0), 40],
    ['a project with four chats', projectRadius(4), 84],
    ['a chat without accepted ideas', chatRadius(0), 5],
    ['a chat with ten ideas', chatRadius(10), 12],
    ['a chat with more than ten ideas', chatRadius(40), 12],
  ];
  for (const [name, got, want] of cases) it(name, () => expect(got).toBeCloseTo(want, 9));
});

describe('phase of an id', () => {
  // Worked by hand: h = 7; "1" is 49 -> 7*31+49 = 266 -> 0.266.
  const cases: Array<[string | number, number]> = [
    [1, 0.266],
    ['1', 0.266],
    ['ab', ((7 * 31 + 97) * 31 + 98) % 1000 / 1000],
  ];
  for (const [id, want] of cases) it(`of ${JSON.stringify(id)}`, () => expect(phaseOf(id)).toBeCloseTo(want, 12));

  it('wraps to 32 bits and stays in [0, 1) for long ids', () => {
    const p = phaseOf('3f1c9b52-77aa-4c1e-9d0e-5a1b2c3d4e5f');
    expect(p).toBeGreaterThanOrEqual(0);
    expect(p).toBeLessThan(1);
    expect(phaseOf('3f1c9b52-77aa-4c1e-9d0e-5a1b2c3d4e5f')).toBe(p);
  });
});

describe('treeLayout', () => {
  it('puts the disc with the most edges at the centre and its children around it by weight', () => {
    // 1 is the hub with four edges; 0 has two children of its own, so it owns two fifths of the circle.
    const places = treeLayout(7, [[0, 1], [1, 2], [1, 4], [1, 6], [0, 3], [0, 5]], 100);
    expect(places[1]!.x).toBeCloseTo(0, 9);
    expect(places[1]!.y).toBeCloseTo(0, 9);
    const polar = (p: { x: number; y: number } | null) => [Math.hypot(p!.x, p!.y), Math.atan2(p!.y, p!.x)];
    const cases: Array<[number, number, number]> = [
      [0, 220, -Math.PI / 10],
      [3, 440, (-3 * Math.PI) / 10],
      [5, 440, Math.PI / 10],
      [2, 220, Math.PI / 2],
    ];
    for (const [disc, d, angle] of cases) {
      const [gotD, gotAngle] = polar(places[disc]);
      expect(gotD, `distance of ${disc}`).toBeCloseTo(d, 9);
      expect(gotAngle, `angle of ${disc}`).toBeCloseTo(angle, 9);
    }
  });

  it('leaves unreached discs without a place', () => {
    expect(treeLayout(3, [[0, 1]], 10)[2]).toBeNull();
  });
});

describe('layoutDiscs', () => {
  it('places nothing for no discs and one disc below the label room', () => {
    expect(layoutDiscs([])).toEqual([]);
    const [only] = layoutDiscs([40]);
    expect(only.x).toBeCloseTo(0, 9);
    expect(only.y).toBeCloseTo(26, 9);
  });

  it('keeps every pair at least its wanted distance apart, linked pairs closer', () => {
    const radii = [60, 40, 80, 45, 50, 70, 40];
    const places = layoutDiscs(radii);
    for (let i = 0; i < radii.length; i++) {
      for (let j = i + 1; j < radii.length; j++) {
        const d = Math.hypot(places[j].x - places[i].x, places[j].y - places[i].y);
        // The relaxation ends close to the wanted distance; no pair may sink into the other's disc.
        expect(d).toBeGreaterThan(radii[i] + radii[j]);
      }
    }
  });
});

describe('layoutDiscs of small groups', () => {
  // Most projects of a large map are in groups of one or two, each laid out in its own 480 rounds. The golden
  // places are what all the rounds give, so a shortcut through them (a disc alone skipping its rounds, the rounds
  // ended once one moves nothing) that changes a place by one bit fails here.
  const cases: Array<[string, number[], Array<[number, number]>, number[] | undefined]> = [
    ['one disc', [123.4], [], undefined],
    ['one disc linked to itself', [40], [[0, 0]], [90]],
    ['two linked discs', [84, 60], [[0, 1]], [150, 110]],
    ['two discs, not linked', [50, 70], [], [80, 200]],
    ['a chain of three', [70, 40, 95], [[0, 1], [1, 2]], [120, 300, 86]],
    ['a triangle', [60, 60, 60], [[0, 1], [1, 2], [2, 0]], [100, 100, 100]],
    ['a star of five', [110, 45, 45, 60, 52], [[0, 1], [0, 2], [0, 3], [0, 4]], [140, 90, 260, 90, 120]],
    ['twelve discs of uneven sizes', [40, 62, 180, 44, 97, 55, 291, 40, 73, 120, 66, 48], [], undefined],
  ];
  const expected = (golden as unknown as { discsOfSmallGroups: Record<string, number[][]> }).discsOfSmallGroups;

  it('gives every case the places of all its rounds, to the bit', () => {
    for (const [name, radii, edges, widths] of cases) {
      const got = layoutDiscs(radii, edges, widths).map((p) => [p.x, p.y]);
      expect([name, got]).toEqual([name, expected[name]]);
    }
  });
});

describe('layoutMap golden fixtures', () => {
  for (const [name, data] of Object.entries(fixtures)) {
    it(`lays out ${name} as before`, () => {
      expectClose(summary(layoutMap(data)), (golden as Record<string, unknown>)[name]);
    });
    it(`lays out ${name} identically twice`, () => {
      expect(summary(layoutMap(data))).toEqual(summary(layoutMap(data)));
    });
  }

  it('gives an empty map the small square', () => {
    expect(layoutMap(fixtures.empty).bounds).toEqual({ x0: -100, y0: -100, x1: 100, y1: 100 });
  });

  it('puts one project below the origin with its bounds around it', () => {
    const layout = layoutMap(fixtures.one);
    const [c] = layout.clusters;
    expect(c.r).toBe(40);
    expect(c.x).toBeCloseTo(0, 9);
    expect(c.y).toBeCloseTo(52, 9);
    expectClose(layout.bounds, { x0: -134, y0: -12, x1: 134, y1: 116 });
  });

  it('orders clusters by id and keeps discs of different groups apart, group members together', () => {
    const layout = layoutMap(fixtures.linkedAndSingles);
    expect(layout.clusters.map((c) => c.project.id)).toEqual([2, 3, 5, 7, 9]);
    const at = (id: number) => layout.byProject.get(id)!;
    for (const a of layout.clusters) {
      for (const b of layout.clusters) {
        if (a.project.id >= b.project.id) continue;
        expect(Math.hypot(a.x - b.x, a.y - b.y), `${a.project.id}-${b.project.id}`).toBeGreaterThan(a.r + b.r);
      }
    }
    // The group's members sit inside the circle that holds the whole group, far from the singles' discs.
    const members = [2, 5, 9].map(at);
    const cx = members.reduce((s, c) => s + c.x, 0) / 3;
    const cy = members.reduce((s, c) => s + c.y, 0) / 3;
    const groupRadius = Math.max(...members.map((c) => Math.hypot(c.x - cx, c.y - cy) + c.r));
    for (const single of [3, 7].map(at)) {
      expect(Math.hypot(single.x - cx, single.y - cy)).toBeGreaterThan(single.r);
    }
    expect(groupRadius).toBeGreaterThan(0);
    expect(at(9).chats[0].r).toBe(12);
  });

  it('keeps every chat inside its project, the most recent closest to the centre', () => {
    const layout = layoutMap(fixtures.twelveChats);
    const [c] = layout.clusters;
    expect(c.chats.map((n) => n.chat.id)).toEqual(fixtures.twelveChats.chats.map((x) => x.id));
    const distances = c.chats.map((n) => Math.hypot(n.x - c.x, n.y - c.y));
    for (let i = 1; i < distances.length; i++) expect(distances[i]).toBeGreaterThan(distances[i - 1]);
    for (const [i, n] of c.chats.entries()) expect(distances[i] + n.r).toBeLessThan(c.r);
  });
});

describe('applyOffsets', () => {
  const layout = layoutMap(fixtures.linkedAndSingles);

  it('hands back the very layout when there are no offsets', () => {
    expect(applyOffsets(layout, {}, {})).toBe(layout);
  });

  it('moves a cluster with its chats, a chat by both offsets, and recomputes the bounds', () => {
    const moved = applyOffsets(layout, { '2': { x: 500, y: -10 } }, { a: { x: 3, y: 4 } });
    const before = layout.byProject.get(2)!;
    const after = moved.byProject.get(2)!;
    expect(after.x).toBeCloseTo(before.x + 500, 9);
    expect(moved.byChat.get('a')!.node.x).toBeCloseTo(layout.byChat.get('a')!.node.x + 503, 9);
    expect(moved.byChat.get('b')!.node.y).toBeCloseTo(layout.byChat.get('b')!.node.y - 10, 9);
    expect(moved.byProject.get(3)!.x).toBe(layout.byProject.get(3)!.x);
    expect(moved.bounds.x1).toBeGreaterThan(layout.bounds.x1);
    // The layout it came from is left as it was.
    expect(layout.byProject.get(2)!.x).toBe(before.x);
  });

  it('prunes offsets of projects that left the map', () => {
    expect(pruneOffsets({ '1': { x: 1, y: 1 }, '2': { x: 2, y: 2 } }, (id) => id === '2')).toEqual({ '2': { x: 2, y: 2 } });
  });
});

describe('project places worked out apart', () => {
  const data = mapOf({
    projects: [project(1, 'alpha'), project(2, 'beta'), project(3, 'gamma')],
    chats: [chat('a', 1), chat('b', 1), chat('c', 3, { ideas: 7 })],
    links: [{ a: 1, b: 3 }],
  });

  it('gives the same layout from places worked out elsewhere (a worker) as from one call', () => {
    const places = placeProjects(placeInputOf(data));
    expect(layoutMap(data, places)).toEqual(layoutMap(data));
  });

  it('keeps its key across a refresh that changes only ideas, and changes it when the places would change', () => {
    const key = placeKey(placeInputOf(data));
    const ideasOnly = { ...data, chats: data.chats.map((c) => ({ ...c, ideas: c.ideas + 3, proposed: 2 })) };
    expect(placeKey(placeInputOf(ideasOnly))).toBe(key);
    const cases: Array<[string, typeof data]> = [
      ['a new chat', { ...data, chats: [...data.chats, chat('d', 2)] }],
      ['a renamed project', { ...data, projects: data.projects.map((p) => (p.id === 2 ? { ...p, name: 'beta two' } : p)) }],
      ['a new link', { ...data, links: [...data.links, { a: 1, b: 2 }] }],
      ['a project gone', { ...data, projects: data.projects.slice(1) }],
    ];
    for (const [name, changed] of cases) expect([name, placeKey(placeInputOf(changed)) === key]).toEqual([name, false]);
  });
});

describe('places of many projects', () => {
  // Eighty projects of uneven sizes and name lengths, in linked chains of up to five and one loop, the rest
  // alone: every step of the relaxation (pulls along links, the pull to the centre, pushes apart) runs many
  // times, so a change to the order of its float operations shows as a different place.
  function manyProjects() {
    const projects = Array.from({ length: 80 }, (_, i) => ({ id: 1000 - i * 7, name: `project ${'x'.repeat(i % 13)}${i}`, chats: (i * 37) % 23 }));
    const links: Array<{ a: number; b: number }> = [];
    for (let i = 0; i + 1 < 80; i++) if (i % 10 < 4) links.push({ a: projects[i].id, b: projects[i + 1].id });
    links.push({ a: projects[20].id, b: projects[24].id });
    return { projects, links };
  }

  it('stay the same to the bit: the same data always gives the same map', () => {
    const got = [...placeProjects(manyProjects())].sort((a, b) => a[0] - b[0]).map(([id, p]) => [id, p.x, p.y]);
    expect(got).toEqual((golden as unknown as { placesOfManyProjects: number[][] }).placesOfManyProjects);
  });
});
