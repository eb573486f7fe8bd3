import { describe, expect, it } from 'vitest';
import { revealTop, rowAt, rowTops, windowRange } from './windowing';

// Ten rows of 50 px, then one of 200 px, then ten of 50 px: 1,200 px in all.
const tops = rowTops(21, (i) => (i === 10 ? 200 : 50));

describe('rowTops and rowAt', () => {
  it('adds the heights up, a negative height counting as none', () => {
    expect([...rowTops(3, (i) => [10, -5, 20][i])]).toEqual([0, 10, 10, 30]);
    expect(tops[21]).toBe(1200);
  });

  it.each([
    ['the first row at 0', 0, 0],
    ['a row at its own top', 100, 2],
    ['the row holding a point inside it', 149, 2],
    ['the tall row anywhere inside it', 699, 10],
    ['past the end: the count', 1200, 21],
  ])('%s', (_name, y, want) => expect(rowAt(tops, y)).toBe(want));
});

describe('windowRange', () => {
  it.each([
    ['the top of the list', 0, 100, 0, { start: 0, end: 3, before: 0, after: 1050 }],
    ['a view inside the list', 120, 220, 0, { start: 2, end: 5, before: 100, after: 950 }],
    ['overscan on both sides', 300, 400, 100, { start: 4, end: 11, before: 200, after: 500 }],
    ['a view past the end draws the last row', 2000, 2100, 0, { start: 20, end: 21, before: 1150, after: 0 }],
    ['a view above the list (a title over it) draws the first rows', -400, 60, 0, { start: 0, end: 2, before: 0, after: 1100 }],
  ])('%s', (_name, top, bottom, overscan, want) => expect(windowRange(tops, top, bottom, overscan)).toEqual(want));

  it('draws nothing for an empty list', () => {
    expect(windowRange(rowTops(0, () => 10), 0, 500, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it('keeps before + drawn + after equal to the whole height', () => {
    for (const top of [0, 37, 450, 880]) {
      const { start, end, before, after } = windowRange(tops, top, top + 120, 30);
      expect(before + (tops[end] - tops[start]) + after).toBe(1200);
    }
  });
});

describe('revealTop', () => {
  it.each([
    ['a row in view stays', 100, 150, 0, 400, 0, 0, null],
    ['a row below the view comes up to the bottom edge', 500, 550, 0, 400, 0, 0, 150],
    ['a row above the view comes down to the top edge', 100, 150, 300, 400, 0, 0, 100],
    ['the top margin (a sticky bar) is kept free', 100, 150, 300, 400, 56, 0, 44],
    ['a row under the sticky bar counts as hidden', 320, 370, 300, 400, 56, 0, 264],
    ['the bottom margin is kept free', 500, 550, 0, 400, 0, 8, 158],
    ['a row taller than the view shows its top', 500, 1000, 0, 400, 0, 0, 500],
    ['never above the list start', 10, 60, 300, 400, 56, 0, 0],
  ])('%s', (_name, top, bottom, scroll, height, margin, marginBottom, want) =>
    expect(revealTop(top, bottom, scroll, height, margin, marginBottom)).toBe(want),
  );
});
