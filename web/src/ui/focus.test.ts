import { describe, expect, it } from 'vitest';
import { arrowStep, tabTarget } from './focus';

describe('arrowStep', () => {
  const cases: [string, string, number, number, boolean, number | null][] = [
    ['down moves to the next', 'ArrowDown', 0, 3, false, 1],
    ['down on the last wraps to the first', 'ArrowDown', 2, 3, false, 0],
    ['up on the first wraps to the last', 'ArrowUp', 0, 3, false, 2],
    ['down with nothing focused takes the first', 'ArrowDown', -1, 3, false, 0],
    ['up with nothing focused takes the last', 'ArrowUp', -1, 3, false, 2],
    ['home and end', 'End', 0, 4, false, 3],
    ['home', 'Home', 3, 4, false, 0],
    ['right is ignored in a vertical list', 'ArrowRight', 0, 3, false, null],
    ['right moves in a horizontal list', 'ArrowRight', 0, 3, true, 1],
    ['left moves back in a horizontal list', 'ArrowLeft', 0, 3, true, 2],
    ['other keys do nothing', 'a', 1, 3, true, null],
    ['an empty list has nowhere to go', 'ArrowDown', -1, 0, false, null],
  ];
  for (const [name, key, index, count, horizontal, expected] of cases) {
    it(name, () => expect(arrowStep(key, index, count, horizontal)).toBe(expected));
  }
});

describe('tabTarget', () => {
  const cases: [string, number, number, boolean, number | null][] = [
    ['tab on the last control goes to the first', 3, 2, false, 0],
    ['shift+tab on the first goes to the last', 3, 0, true, 2],
    ['a move inside is left to the browser', 3, 1, false, null],
    ['focus outside comes back in at the first', 3, -1, false, 0],
    ['focus outside comes back in at the last going backwards', 3, -1, true, 2],
    ['one control keeps the focus', 1, 0, false, 0],
    ['no control: nothing to choose', 0, -1, false, null],
  ];
  for (const [name, count, current, backwards, expected] of cases) {
    it(name, () => expect(tabTarget(count, current, backwards)).toBe(expected));
  }
});
