import { describe, expect, it } from 'vitest';
import { chatCurve, chatDelay, clipArrow, cutTitle, groupFrame, shareArrow, shareDelaySeconds, shareKey } from './geometry';
import { distanceToArrow } from './scene';

describe('shareArrow', () => {
  it('stops short of the target cluster and bends to the left of travel', () => {
    const arrow = shareArrow({ x: 0, y: 0 }, { x: 200, y: 0 }, 47)!;
    expect(arrow.end).toEqual({ x: 150, y: 0 });
    // Length 150: bend 15, toward the top of the screen when travelling right.
    expect(arrow.control.x).toBeCloseTo(75, 9);
    expect(arrow.control.y).toBeCloseTo(-15, 9);
    expect(arrow.mid.x).toBeCloseTo(75, 9);
    expect(arrow.mid.y).toBeCloseTo(-7.5, 9);
    expect(arrow.path).toBe('M0 0Q75 -15 150 0');
  });

  it('bends at most 30', () => {
    const arrow = shareArrow({ x: 0, y: 0 }, { x: 0, y: 1000 }, 0)!;
    expect(arrow.control.x).toBeCloseTo(30, 9);
  });

  const short: Array<[string, number, boolean]> = [
    ['7.9 long gives no path', 200 - 3 - 7.9, false],
    ['8 long gives a path', 200 - 3 - 8, true],
    ['inside the target gives no path', 500, false],
  ];
  for (const [name, reach, drawn] of short) {
    it(name, () => expect(shareArrow({ x: 0, y: 0 }, { x: 200, y: 0 }, reach) !== null).toBe(drawn));
  }

  it('gives no path for a chat on top of its target', () => {
    expect(shareArrow({ x: 5, y: 5 }, { x: 5, y: 5 }, 0)).toBeNull();
  });

  it('keys shares and spreads their flow over three seconds', () => {
    expect(shareKey('abc', 4)).toBe('abc>4');
    const delay = shareDelaySeconds('abc>4');
    expect(delay).toBeLessThanOrEqual(0);
    expect(delay).toBeGreaterThan(-3);
  });
});

describe('groupFrame', () => {
  it('pads every side and leaves room for the tag on top, thinner when zoomed in', () => {
    const members = [
      { x: 0, y: 0, reach: 50 },
      { x: 200, y: 40, reach: 80 },
    ];
    expect(groupFrame(members, 1)).toEqual({ x0: -72, y0: -130, x1: 302, y1: 142 });
    expect(groupFrame(members, 2)).toEqual({ x0: -64, y0: -93, x1: 294, y1: 134 });
    expect(groupFrame([], 1)).toBeNull();
  });
});

describe('chat titles and timing', () => {
  const titles: Array<[string, string]> = [
    ['a'.repeat(34), 'a'.repeat(34)],
    ['a'.repeat(35), `${'a'.repeat(33)}…`],
    // Characters, not UTF-16 units: 34 emoji stay whole, 35 are cut without splitting a pair.
    ['😀'.repeat(34), '😀'.repeat(34)],
    ['😀'.repeat(35), `${'😀'.repeat(33)}…`],
  ];
  for (const [title, want] of titles) it(`cuts ${title.length} units`, () => expect(cutTitle(title)).toBe(want));

  it('grows chats in after their cluster, counting at most 24', () => {
    expect(chatDelay(0, 0)).toBe(180);
    expect(chatDelay(2, 3)).toBe(180 + 110 + 66);
    expect(chatDelay(1, 80)).toBe(chatDelay(1, 24));
  });

  it('curves a chat line to the side', () => {
    expect(chatCurve({ x: 0, y: 0 }, { x: 100, y: 0 })).toBe('M0 0Q50 -14 100 0');
  });
});

describe('clipArrow', () => {
  // A curve 10,000 units long, bending up by 30 in the middle.
  const arrow = shareArrow({ x: 0, y: 0 }, { x: 10_003, y: 0 }, 0)!;
  const lengthTo = (t: number) => {
    let sum = 0;
    let prev = arrow.start;
    for (let i = 1; i <= 4000; i++) {
      const u = (t * i) / 4000;
      const v = 1 - u;
      const p = { x: v * v * arrow.start.x + 2 * v * u * arrow.control.x + u * u * arrow.end.x, y: v * v * arrow.start.y + 2 * v * u * arrow.control.y + u * u * arrow.end.y };
      sum += Math.hypot(p.x - prev.x, p.y - prev.y);
      prev = p;
    }
    return sum;
  };
  const cases: Array<[string, { x0: number; y0: number; x1: number; y1: number }, 'whole' | 'none' | 'middle' | 'end']> = [
    ['a box around all of it', { x0: -10, y0: -40, x1: 10_010, y1: 10 }, 'whole'],
    ['a box beside it', { x0: 0, y0: 100, x1: 10_000, y1: 200 }, 'none'],
    ['a box over its middle', { x0: 4_000, y0: -100, x1: 4_500, y1: 100 }, 'middle'],
    ['a box over its end', { x0: 9_800, y0: -100, x1: 10_500, y1: 100 }, 'end'],
  ];
  it.each(cases)('cuts the curve to %s', (_, box, want) => {
    const part = clipArrow(arrow, box, 5, 12);
    if (want === 'none') return expect(part).toBeNull();
    expect(part).not.toBeNull();
    if (want === 'whole') return expect(part).toEqual({ start: arrow.start, control: arrow.control, end: arrow.end, head: true });
    const p = part!;
    expect(p.head).toBe(want === 'end');
    // The part runs along the curve: its points lie on the whole curve.
    for (const u of [0, 0.25, 0.5, 0.75, 1]) {
      const v = 1 - u;
      const at = { x: v * v * p.start.x + 2 * v * u * p.control.x + u * u * p.end.x, y: v * v * p.start.y + 2 * v * u * p.control.y + u * u * p.end.y };
      expect(distanceToArrow(at, arrow)).toBeLessThan(0.5);
    }
    // It covers the box's stretch of the curve, starting at most a step (1/32 of it) and a period before.
    expect(p.start.x).toBeLessThanOrEqual(box.x0);
    expect(p.start.x).toBeGreaterThan(box.x0 - 10_000 / 32 - 12 - 5);
    expect(p.end.x).toBeGreaterThanOrEqual(Math.min(box.x1, arrow.end.x));
    // And where a dash period of the whole curve starts, so dashes along it stand still as the box moves.
    const t0 = (p.start.x - arrow.start.x) / (arrow.end.x - arrow.start.x);
    const before = lengthTo(t0);
    expect(Math.abs(before / 12 - Math.round(before / 12)) * 12).toBeLessThan(0.5);
  });
});
