import { describe, expect, it } from 'vitest';
import { confirmLabel, initialPicks, type RecentChat } from './ChatPicker';

const chat = (id: string, asked = false): RecentChat => ({ id, title: id, project: 'p', private: false, last_active_at: null, asked });

describe('chat picker', () => {
  it('ticks the queued chats, even with a larger preselection', () => {
    expect(initialPicks([chat('a'), chat('b', true), chat('c'), chat('d', true)], 3)).toEqual(['b', 'd']);
  });

  it('ticks the first chats when none is queued', () => {
    expect(initialPicks([chat('a'), chat('b'), chat('c'), chat('d')], 3)).toEqual(['a', 'b', 'c']);
    expect(initialPicks([chat('a')], 0)).toEqual([]);
  });

  const labels: Array<[number, number, ReturnType<typeof confirmLabel>]> = [
    [0, 0, { key: 'pick.confirm', n: 0, disabled: true }],
    [0, 2, { key: 'pick.confirmNone', disabled: false }],
    [1, 0, { key: 'pick.confirmOne', disabled: false }],
    [4, 1, { key: 'pick.confirm', n: 4, disabled: false }],
  ];
  for (const [picked, queued, want] of labels) {
    it(`labels ${picked} picked with ${queued} queued before`, () => expect(confirmLabel(picked, queued)).toEqual(want));
  }
});
