import { describe, expect, it } from 'vitest';
import { between, bitmapShift, clustersBounds, fit, fitSignature, topInset, usableWidth, wheelFactor, zoomAbout } from './transform';
import { layoutMap } from './layout';
import { chat, mapOf, project } from './testData';

describe('fit', () => {
  const cases: Array<{ name: string; bounds: [number, number, number, number]; box: [number, number]; usable: number; inset: number; extra?: number; want: { x: number; y: number; k: number } }> = [
    // avail = 820 - (186 + 52) - 72 = 510; k = min((1008 - 32) / 400, 510 / 200) = 2.44 -> 1.5.
    { name: 'a small map is not blown up past 1.5', bounds: [-200, -100, 200, 100], box: [1008, 820], usable: 1008, inset: 186, want: { x: 504, y: 493, k: 1.5 } },
    // k = min(976 / 4000, 510 / 1000) = 0.244; x = 504 - 1000 * 0.244; y = 238 + 255 - 0.
    { name: 'a wide map fits the width', bounds: [-1000, -500, 3000, 500], box: [1008, 820], usable: 1008, inset: 186, want: { x: 260, y: 493, k: 0.244 } },
    // The least fit used to be 0.15, which showed 158 of 263 projects: a map of that size fits whole.
    // avail = 820 - 128 - 72 = 620; k = min(1208 / 14264, 620 / 10348) = 0.0599.
    { name: 'a map of 263 projects fits whole', bounds: [-7132, -5122, 7132, 5226], box: [1240, 820], usable: 1240, inset: 76, want: { x: 620, y: 438 - 52 * (620 / 10348), k: 620 / 10348 } },
    // k would be 608 / 80000: clamped to 0.02.
    { name: 'a huge map stops at 0.02', bounds: [0, 0, 80000, 100], box: [1008, 820], usable: 640, inset: 186, want: { x: 320 - 40000 * 0.02, y: 493 - 50 * 0.02, k: 0.02 } },
    // Focus uses 96 of extra top: avail = 820 - 282 - 72 = 466; k = min(976 / 200, 466 / 200) = 2.33 -> 1.5.
    { name: 'a focused group gets more room on top', bounds: [0, 0, 200, 200], box: [1008, 820], usable: 1008, inset: 186, extra: 96, want: { x: 504 - 150, y: 282 + 233 - 150, k: 1.5 } },
    { name: 'an empty map fits', bounds: [-100, -100, 100, 100], box: [800, 600], usable: 800, inset: 210, want: { x: 400, y: 262 + 133, k: Math.min(768 / 200, 266 / 200) } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const [x0, y0, x1, y1] = c.bounds;
      const got = fit({ x0, y0, x1, y1 }, { width: c.box[0], height: c.box[1] }, c.usable, c.inset, c.extra);
      expect(got.k).toBeCloseTo(c.want.k, 9);
      expect(got.x).toBeCloseTo(c.want.x, 9);
      expect(got.y).toBeCloseTo(c.want.y, 9);
    });
  }

  it('leaves the panel out of the usable width and finds the top inset', () => {
    expect(usableWidth({ width: 1000, height: 10 }, true)).toBe(600);
    expect(usableWidth({ width: 1000, height: 10 }, false)).toBe(1000);
    expect(topInset(null, null)).toBe(210);
    expect(topInset(100, null)).toBe(76);
    expect(topInset(100, 180)).toBe(200);
  });
});

describe('zoom', () => {
  it('keeps the point under the pointer in place and stays within 0.12 ... 4', () => {
    const view = { x: 40, y: -20, k: 0.8 };
    const z = zoomAbout(view, 1.7, 300, 200);
    const world = { x: (300 - view.x) / view.k, y: (200 - view.y) / view.k };
    expect(z.x + world.x * z.k).toBeCloseTo(300, 9);
    expect(z.y + world.y * z.k).toBeCloseTo(200, 9);
    expect(zoomAbout(view, 100, 0, 0).k).toBe(4);
    expect(zoomAbout(view, 0.001, 0, 0).k).toBe(0.12);
  });

  it('zooms out as far as the whole map needs when that is below 0.12, without a jump from there', () => {
    const whole = { x: 0, y: 0, k: 0.06 };
    expect(zoomAbout(whole, 0.001, 0, 0, 0.06).k).toBe(0.06);
    expect(zoomAbout(whole, 1.1, 0, 0, 0.06).k).toBeCloseTo(0.066, 12);
    expect(zoomAbout({ ...whole, k: 1 }, 0.001, 0, 0, 0.5).k).toBe(0.12);
  });

  it('turns a wheel notch into a factor, a pinch much stronger per unit', () => {
    expect(wheelFactor(100, false)).toBeCloseTo(Math.exp(-0.22), 12);
    expect(wheelFactor(-10, true)).toBeCloseTo(Math.exp(0.1), 12);
  });

  it('eases out: quick at first, exactly there at the end', () => {
    const from = { x: 0, y: 0, k: 1 };
    const to = { x: 100, y: 50, k: 2 };
    expect(between(from, to, 0.5).x).toBeCloseTo(87.5, 9);
    expect(between(from, to, 1)).toEqual(to);
    expect(between(from, to, 3)).toEqual(to);
  });
});

describe('automatic fit signature', () => {
  const base = mapOf({ projects: [project(1, 'a'), project(2, 'b')], chats: [chat('x', 1)], links: [{ a: 1, b: 2 }] });
  const sig = (data: typeof base) => fitSignature(layoutMap(data), data.links, { width: 1000, height: 800 }, 186);

  it('reads projects with their chats, the links, the box and the inset', () => {
    expect(sig(base)).toBe('1:1,2:0|1-2|1000x800|186');
  });

  it('ignores new counts of ideas', () => {
    const counts = { ...base, chats: [chat('x', 1, { ideas: 9, proposed: 3 })], proposed: 3 };
    expect(sig(counts)).toBe(sig(base));
  });

  it('changes with a new chat', () => {
    expect(sig(mapOf({ ...base, chats: [chat('x', 1), chat('y', 2)] }))).not.toBe(sig(base));
  });

  it('bounds only the focused clusters', () => {
    const layout = layoutMap(base);
    const one = clustersBounds(layout, [2]);
    const c = layout.byProject.get(2)!;
    expect(one.x0).toBeCloseTo(c.x - c.r - 94, 9);
    expect(clustersBounds(layout, [])).toBe(layout.bounds);
  });
});

describe('bitmapShift', () => {
  const box = { width: 800, height: 600 };
  const from = { x: 40, y: -20, k: 0.5 };
  const cases: Array<{ name: string; now: { x: number; y: number; k: number }; moved: boolean }> = [
    { name: 'the same view keeps the bitmap where it is', now: from, moved: true },
    { name: 'a pan moves it', now: { x: 70, y: -45, k: 0.5 }, moved: true },
    { name: 'a zoom in about a point scales it about that point', now: zoomAbout(from, 1.5, 100, 100), moved: true },
    { name: 'a small zoom out leaves a thin bare edge', now: zoomAbout(from, 0.85, 400, 300), moved: true },
    { name: 'a zoom out to 0.7 leaves half the box bare: drawn again', now: zoomAbout(from, 0.7, 400, 300), moved: false },
    { name: 'a pan by half the width leaves half the box bare: drawn again', now: { x: 440, y: -20, k: 0.5 }, moved: false },
    { name: 'a zoom in past 3 times would blur it: drawn again', now: zoomAbout(from, 3.5, 400, 300), moved: false },
    { name: 'a zoom out to below half: drawn again', now: zoomAbout(from, 0.45, 0, 0), moved: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const shift = bitmapShift(from, c.now, box);
      expect(shift !== null).toBe(c.moved);
      if (!shift) return;
      // Every world point lands where the new view draws it.
      for (const p of [{ x: 0, y: 0 }, { x: 123, y: -456 }, { x: -800, y: 90 }]) {
        expect(shift.tx + (from.x + p.x * from.k) * shift.r).toBeCloseTo(c.now.x + p.x * c.now.k, 9);
        expect(shift.ty + (from.y + p.y * from.k) * shift.r).toBeCloseTo(c.now.y + p.y * c.now.k, 9);
      }
    });
  }
});
