import { describe, expect, it } from 'vitest';
import type { Memory } from '../shell/records';
import { chosenGroup, ideaGroups, searchScheduler, shownResult, type Timers } from './ideasLogic';

const memory = (id: string, project_id: number | null, project_name: string | null = null) =>
  ({ id, project_id, project_name }) as Memory;

const data = {
  ideas: [memory('a', 1, 'web'), memory('b', 2, 'api'), memory('c', 2, 'api'), memory('d', null), memory('e', 3, null)],
  themes: [
    { name: 'storage', topic: true, ids: ['a', 'gone', 'c'] },
    { name: 'errors', topic: false, ids: ['b'] },
  ],
};

describe('ideaGroups', () => {
  it('makes one group per theme in theme order, skipping unknown ids', () => {
    expect(ideaGroups(data, 'theme').map((g) => [g.key, g.label, g.ideas.map((i) => i.id)])).toEqual([
      ['t:storage', '# storage', ['a', 'c']],
      ['t:errors', 'errors', ['b']],
    ]);
  });

  it('makes one group per project of the ideas with a project, most ideas first', () => {
    expect(ideaGroups(data, 'project').map((g) => [g.key, g.label, g.projectId, g.ideas.map((i) => i.id)])).toEqual([
      ['p:2', 'api', 2, ['b', 'c']],
      ['p:1', 'web', 1, ['a']],
      ['p:3', '?', 3, ['e']],
    ]);
  });

  it('falls back to the first group', () => {
    const groups = ideaGroups(data, 'theme');
    expect(chosenGroup(groups, 't:errors')?.key).toBe('t:errors');
    expect(chosenGroup(groups, 'p:2')?.key).toBe('t:storage');
    expect(chosenGroup(groups, null)?.key).toBe('t:storage');
    expect(chosenGroup([], null)).toBeNull();
  });
});

describe('the search', () => {
  it('shows an answer only under the query it answers', () => {
    const answered = { query: 'ab', result: 'for ab' };
    expect(shownResult(answered, 'ab')).toBe('for ab');
    expect(shownResult(answered, '  ab ')).toBe('for ab');
    expect(shownResult(answered, 'abc')).toBeNull();
    expect(shownResult(null, 'ab')).toBeNull();
  });

  function fakeTimers() {
    let now = 0;
    const pending = new Map<number, { at: number; run: () => void }>();
    let next = 1;
    const timers: Timers = {
      set: (run, ms) => {
        pending.set(next, { at: now + ms, run });
        return next++;
      },
      clear: (timer) => void pending.delete(timer as number),
    };
    const advance = (ms: number) => {
      now += ms;
      for (const [id, timer] of [...pending]) {
        if (timer.at <= now) {
          pending.delete(id);
          timer.run();
        }
      }
    };
    return { timers, advance };
  }

  it('sends one search 120 ms after the last change, with the trimmed query', () => {
    const { timers, advance } = fakeTimers();
    const sent: string[] = [];
    const search = searchScheduler((q) => sent.push(q), 120, timers);
    search.change('a');
    advance(50);
    search.change('ab');
    advance(50);
    search.change('abc ');
    advance(119);
    expect(sent).toEqual([]);
    advance(1);
    expect(sent).toEqual(['abc']);
  });

  it('sends nothing when the field is cleared before the wait ends', () => {
    const { timers, advance } = fakeTimers();
    const sent: string[] = [];
    const search = searchScheduler((q) => sent.push(q), 120, timers);
    search.change('abc');
    advance(100);
    search.change('   ');
    advance(500);
    expect(sent).toEqual([]);
  });
});
