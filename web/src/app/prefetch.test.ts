import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropPrefetched, prefetch, takePrefetched } from './prefetch';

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

  it('hands over a failure as the failure of the read', async () => {
    prefetch('k', 1, () => Promise.reject(new Error('refused')));
    await expect(takePrefetched('k', 1, () => Promise.resolve('late'))).rejects.toThrow('refused');
  });
});
