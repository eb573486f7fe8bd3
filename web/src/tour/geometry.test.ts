import { describe, expect, it } from 'vitest';
import { holeFor, isVisible, moved, pickTarget, placeCard, type Box, type Point } from './geometry';

const win = { width: 1240, height: 820 };
const card = { width: 304, height: 180 };
const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });

describe('placing the card', () => {
  const cases: Array<[name: string, hole: Box | null, side: 'right' | undefined, expected: Point]> = [
    ['no hole: centred in the window', null, undefined, { x: 468, y: 320 }],
    // A sidebar item: right of the hole, vertically centred on it.
    ['a sidebar item goes right', box(8, 200, 200, 42), 'right', { x: 220, y: 131 }],
    // A sidebar item near the top: the vertical centring stops at the margin.
    ['a sidebar item near the top keeps the margin', box(8, 40, 200, 42), 'right', { x: 220, y: 12 }],
    ['a map target goes below, centred on it', box(500, 200, 100, 40), undefined, { x: 398, y: 252 }],
    ['no room below: above', box(500, 600, 100, 40), undefined, { x: 398, y: 408 }],
    // Near the left edge the horizontal centring stops at the margin.
    ['below, kept inside on the left', box(2, 200, 40, 40), undefined, { x: 12, y: 252 }],
    // A hole taller than 45 % of the window (the chat panel) tries right, then left.
    ['a tall hole on the right edge goes left', box(834, 2, 404, 816), undefined, { x: 518, y: 320 }],
    ['a tall hole on the left goes right', box(20, 100, 300, 400), undefined, { x: 332, y: 210 }],
    // Filling the window: no side fits, the card sits 12 px above the bottom, centred on the hole.
    ['no room anywhere: at the bottom', box(2, 2, 1236, 816), undefined, { x: 468, y: 628 }],
  ];
  it.each(cases)('%s', (_, hole, side, expected) => {
    expect(placeCard(hole, card, win, side)).toEqual(expected);
  });

  it('keeps a narrow window’s card inside its margins', () => {
    const small = { width: 320, height: 500 };
    const place = placeCard(box(100, 100, 60, 30), { width: 296, height: 150 }, small);
    expect(place).toEqual({ x: 12, y: 142 });
  });
});

describe('resolving a selector', () => {
  const focus = { x: 600, y: 400 };
  it('takes a single visible match and refuses a hidden one', () => {
    expect(pickTarget([box(10, 10, 30, 30)], win, focus, null)).toBe(0);
    expect(pickTarget([box(10, 10, 0, 30)], win, focus, null)).toBe(-1);
    expect(pickTarget([box(1300, 10, 30, 30)], win, focus, null)).toBe(-1);
    expect(pickTarget([], win, focus, null)).toBe(-1);
  });

  it('a single match cut by the window still counts', () => {
    expect(pickTarget([box(-10, 10, 30, 30)], win, focus, null)).toBe(0);
  });

  const cases: Array<[name: string, boxes: Box[], focus: Point | null, panel: { left: number; right: number } | null, expected: number]> = [
    ['the nearest to the canvas centre', [box(100, 100, 20, 20), box(590, 380, 20, 20), box(900, 700, 20, 20)], focus, null, 1],
    ['the window centre without a canvas', [box(0, 0, 20, 20), box(610, 400, 20, 20)], null, null, 1],
    ['hidden ones are passed over', [box(590, 390, 0, 0), box(100, 100, 20, 20)], focus, null, 1],
    ['one cut by the window loses to a farther whole one', [box(1230, 400, 20, 20), box(50, 50, 20, 20)], { x: 1200, y: 400 }, null, 1],
    ['one across the chat panel loses to a farther one', [box(860, 400, 20, 20), box(100, 100, 20, 20)], { x: 860, y: 400 }, { left: 840, right: 1240 }, 1],
    ['with only penalised ones, the nearest of them', [box(1230, 400, 20, 20), box(-5, 400, 20, 20)], { x: 1200, y: 400 }, null, 0],
    ['none visible', [box(0, 0, 0, 10), box(2000, 0, 10, 10)], focus, null, -1],
  ];
  it.each(cases)('%s', (_, boxes, at, panel, expected) => {
    expect(pickTarget(boxes, win, at, panel)).toBe(expected);
  });
});

describe('the hole', () => {
  it('grows a small target to 18 x 18 around its centre, then pads it', () => {
    expect(holeFor(box(100, 100, 8, 8), win)).toEqual(box(89, 89, 30, 30));
  });
  it('pads a larger target by 6 on every side', () => {
    expect(holeFor(box(100, 100, 200, 40), win)).toEqual(box(94, 94, 212, 52));
  });
  it('stays 2 px inside the window', () => {
    expect(holeFor(box(0, 0, 1240, 820), win)).toEqual(box(2, 2, 1236, 816));
  });
  it('counts visible boxes and small moves', () => {
    expect(isVisible(box(-5, -5, 10, 10), win)).toBe(true);
    expect(moved(box(1, 1, 10, 10), box(1.4, 1, 10, 10))).toBe(false);
    expect(moved(box(1, 1, 10, 10), box(1.5, 1, 10, 10))).toBe(true);
    expect(moved(null, box(1, 1, 1, 1))).toBe(true);
    expect(moved(null, null)).toBe(false);
  });
});
