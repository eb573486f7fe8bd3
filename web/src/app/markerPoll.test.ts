import { describe, expect, it } from 'vitest';
import { createMarkerPoller } from './markerPoll';

type Step = number | 'fail';

async function run(steps: Step[]) {
  let refreshes = 0;
  const answers = [...steps];
  const poller = createMarkerPoller(
    () => {
      const next = answers.shift();
      return next === 'fail' || next === undefined ? Promise.reject('database is locked') : Promise.resolve(next);
    },
    () => refreshes++,
  );
  for (let i = 0; i < steps.length; i++) await poller.tick();
  return { refreshes, last: poller.last };
}

describe('change marker polling', () => {
  const cases: Array<[name: string, steps: Step[], refreshes: number, last: number]> = [
    ['the first answer only records the value', [7], 0, 7],
    ['an unchanged marker never refreshes', [7, 7, 7], 0, 7],
    ['a later different answer refreshes exactly once', [7, 9, 9], 1, 9],
    ['each change refreshes once', [0, 1, 2], 2, 2],
    ['a failure is ignored and keeps the last value', [3, 'fail', 3], 0, 3],
    ['a failure at first leaves the next answer as the first', ['fail', 5, 5], 0, 5],
  ];
  for (const [name, steps, refreshes, last] of cases) {
    it(name, async () => expect(await run(steps)).toEqual({ refreshes, last }));
  }

  it('skips a poll while the previous one is still waiting', async () => {
    let calls = 0;
    let answer: (value: number) => void = () => {};
    const poller = createMarkerPoller(
      () => {
        calls++;
        return new Promise<number>((resolve) => (answer = resolve));
      },
      () => {},
    );
    const first = poller.tick();
    await poller.tick();
    await poller.tick();
    expect(calls).toBe(1);
    answer(4);
    await first;
    void poller.tick();
    expect(calls).toBe(2);
  });
});

describe('whether the program answers', () => {
  it('reports each poll, with the failure when there was one', async () => {
    const answers: Array<number | string> = [1, 'TypeError: Failed to fetch', 2];
    const heard: Array<[boolean, unknown]> = [];
    const poller = createMarkerPoller(
      () => {
        const next = answers.shift()!;
        return typeof next === 'number' ? Promise.resolve(next) : Promise.reject(next);
      },
      () => {},
      (answered, failure) => heard.push([answered, failure]),
    );
    for (let i = 0; i < 3; i++) await poller.tick();
    expect(heard).toEqual([
      [true, undefined],
      [false, 'TypeError: Failed to fetch'],
      [true, undefined],
    ]);
  });
});
