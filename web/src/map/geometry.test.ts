import { describe, expect, it } from 'vitest';
import { chatCurve, chatDelay, cutTitle, groupFrame, shareArrow, shareDelaySeconds, shareKey } from './geometry';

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
