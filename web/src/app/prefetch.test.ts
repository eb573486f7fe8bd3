import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropPrefetched, prefetch, takePrefetched, takeStale } from './prefetch';

afterEach(() => dropPrefetched('k'));

describe('prefetch', () => {
  const cases: { name: string; started: number | null; taken: number; fresh: boolean }[] = [
    { name: 'taken at the version it was started at', started: 3, taken: 3, fresh: false },
    { name: 'a refresh since: asked again', started: 3, taken: 4, fresh: true },
    { name: 'nothing started', started: null, taken: 3, fresh: true },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const early = vi.fn(() => Promise.resolve('early'));
      const late = vi.fn(() => Promise.resolve('late'));
      if (c.started !== null) prefetch('k', c.started, early);
      expect(await takePrefetched('k', c.taken, late)).toBe(c.fresh ? 'late' : 'early');
      expect(late).toHaveBeenCalledTimes(c.fresh ? 1 : 0);
      expect(early).toHaveBeenCalledTimes(c.started === null ? 0 : 1);
    });
  }

  it('hands an answer over once, and starts a version only once', async () => {
    const early = vi.fn(() => Promise.resolve('early'));
    prefetch('k', 1, early);
    prefetch('k', 1, early);
    expect(early).toHaveBeenCalledTimes(1);
    expect(await takePrefetched('k', 1, () => Promise.resolve('late'))).toBe('early');
    expect(await takePrefetched('k', 1, () => Promise.resolve('late'))).toBe('late');
  });

  // A refresh between the click and the answer made the table read its 5 MB twice before it drew a row; the
  // older answer now stands in, handed over once, and never in place of a current one.
  const stale: { name: string; started: number | null; taken: number; handed: boolean }[] = [
    { name: 'started at an older version: handed over as stale', started: 3, taken: 4, handed: true },
    { name: 'started at this version: left for takePrefetched', started: 4, taken: 4, handed: false },
    { name: 'nothing started', started: null, taken: 4, handed: false },
  ];
  for (const c of stale) {
    it(`takeStale, ${c.name}`, async () => {
      if (c.started !== null) prefetch('k', c.started, () => Promise.resolve('early'));
      const handed = takeStale('k', c.taken);
      expect(handed === null ? null : await handed).toBe(c.handed ? 'early' : null);
      expect(takeStale('k', c.taken)).toBeNull();
      expect(await takePrefetched('k', c.taken, () => Promise.resolve('late'))).toBe(c.started === c.taken ? 'early' : 'late');
    });
  }

  // A read no screen took must not be brought into the page after its page went away; one taken over is its
  // screen's to drop.
  it.each([
    { name: 'dropPrefetched drops a read no screen took', taken: false, screenLeft: false, dropped: true },
    { name: 'dropPrefetched leaves a read taken over', taken: true, screenLeft: false, dropped: false },
    { name: 'the screen that took it over drops it', taken: true, screenLeft: true, dropped: true },
  ])('$name', async ({ taken, screenLeft, dropped }) => {
    let signal: AbortSignal | undefined;
    prefetch('k', 1, (given) => {
      signal = given;
      return Promise.resolve('early');
    });
    const screen = new AbortController();
    if (taken) expect(await takePrefetched('k', 1, () => Promise.resolve('late'), screen.signal)).toBe('early');
    dropPrefetched('k');
    if (screenLeft) screen.abort();
    expect(signal?.aborted).toBe(dropped);
  });

  it('hands over a failure as the failure of the read', async () => {
    prefetch('k', 1, () => Promise.reject(new Error('refused')));
    await expect(takePrefetched('k', 1, () => Promise.resolve('late'))).rejects.toThrow('refused');
  });
});
