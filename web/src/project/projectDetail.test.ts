import { describe, expect, it } from 'vitest';
import type { Memory } from '../shell/records';
import { briefingFill, byType, connectCandidates, sharedCount, shownTab, withTopic } from './projectDetail';

const idea = (id: string, type: string) => ({ id, type }) as Memory;

describe('project page decisions', () => {
  it('opens review while ideas wait, else the ideas, and keeps a chosen tab', () => {
    expect([shownTab(null, 2), shownTab(null, 0), shownTab('briefing', 2), shownTab('review', 0)]).toEqual([
      'review',
      'memories',
      'briefing',
      'review',
    ]);
  });

  it('groups ideas as feedback, user, project, reference and leaves empty types out', () => {
    const blocks = byType([idea('a', 'reference'), idea('b', 'feedback'), idea('c', 'reference'), idea('d', 'user')]);
    expect(blocks.map((b) => [b.type, b.memories.map((m) => m.id)])).toEqual([
      ['feedback', ['b']],
      ['user', ['d']],
      ['reference', ['a', 'c']],
    ]);
  });

  const topicCases: Array<[text: string, want: string[] | null]> = [
    ['  Foo Bar ', ['rust', 'Foo Bar']],
    ['   ', null],
    ['', null],
    ['\tdb\n', ['rust', 'db']],
  ];
  for (const [text, want] of topicCases) {
    it(`adds the topic ${JSON.stringify(text)} as ${JSON.stringify(want)}`, () => {
      expect(withTopic(['rust'], text)).toEqual(want);
    });
  }

  it('offers to connect only public projects outside the group', () => {
    const projects = [
      { id: 1, name: 'self', private: false },
      { id: 2, name: 'member', private: false },
      { id: 3, name: 'secret', private: true },
      { id: 4, name: 'free', private: false },
    ];
    expect(connectCandidates(projects, 1, [{ id: 2 }])).toEqual([{ id: 4, name: 'free' }]);
  });

  it('fills the briefing meter up to 10000 characters', () => {
    expect([0, 2500, 9999, 10000, 25000].map(briefingFill)).toEqual([0, 25, 99.99, 100, 100]);
  });

  it('counts the shared tab from its three lists', () => {
    expect(sharedCount({ connected: [{ id: 1, name: 'a' }], shared_with: [idea('x', 'user')], shared_in: [] })).toBe(2);
  });
});
