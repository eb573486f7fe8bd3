// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../testing/fakeShell';
import { dropPrefetched, takePrefetched } from './prefetch';
import { homeMap, sendStartupReads, START_READS, START_VERSION } from './startup';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function shellWithOverview(overview: () => Promise<unknown>) {
  const fake = new FakeShell({
    get_settings: () => ({}),
    onboarding_done: () => true,
    tour_done: () => true,
    integration_status: () => ({}),
    update_status: () => ({}),
    overview,
    cairn_map: () => ({ projects: [] }),
  });
  window.__cairnstone = fake;
  return fake;
}

afterEach(() => {
  Object.values(START_READS).forEach(dropPrefetched);
  delete window.__cairnstone;
});

describe('the start-up reads', () => {
  it('asks every start-up read at once, each once, and the map only after the overview answered', async () => {
    let answer: (v: unknown) => void = () => {};
    const fake = shellWithOverview(() => new Promise((resolve) => (answer = resolve)));
    sendStartupReads();
    await settle();
    expect(fake.calls.map((c) => c.name).sort()).toEqual(
      ['get_settings', 'integration_status', 'onboarding_done', 'overview', 'tour_done', 'update_status'].sort(),
    );
    answer({ projects: [] });
    await settle();
    expect(fake.count('cairn_map')).toBe(1);
    expect(fake.calls.at(-1)).toEqual({ name: 'cairn_map', args: { filter: { days: null, include_empty: false } } });
  });

  const failures: { name: string; overview: () => Promise<unknown> }[] = [
    { name: 'after an answer', overview: () => Promise.resolve({}) },
    { name: 'after a failed overview', overview: () => Promise.reject('database is locked') },
  ];
  for (const c of failures) {
    it(`hands the map over at the first version, ${c.name}, without asking again`, async () => {
      const fake = shellWithOverview(c.overview);
      const ahead = sendStartupReads();
      const map = await takePrefetched(START_READS.map, START_VERSION, homeMap);
      expect(map).toEqual({ projects: [] });
      // What the start gives back (the layout worker's cue) is that very answer.
      expect(await ahead).toBe(map);
      expect(fake.count('cairn_map')).toBe(1);
    });
  }

  it('gives back no map when the map was asked for already at this version', async () => {
    const fake = shellWithOverview(() => Promise.resolve({}));
    void sendStartupReads();
    expect(await sendStartupReads()).toBeNull();
    await settle();
    expect(fake.count('cairn_map')).toBe(1);
  });

  it('lets a screen that comes after a refresh ask for itself', async () => {
    const fake = shellWithOverview(() => Promise.resolve({}));
    sendStartupReads();
    await takePrefetched(START_READS.map, START_VERSION + 1, homeMap);
    await settle();
    expect(fake.count('cairn_map')).toBe(2);
  });
});
