import { describe, expect, it } from 'vitest';
import type { Memory } from '../shell/records';
import {
  cleanBody,
  clampCursor,
  defaultKeep,
  effectiveFilter,
  groupIdeas,
  keyboardOrder,
  needsClamp,
  projectOptions,
  reviewMove,
  reviewRows,
  shownMembers,
  shownOptions,
  suggestionIds,
} from './reviewLogic';

type Idea = Pick<Memory, 'id' | 'project_id' | 'project_name' | 'origin_session'>;
const idea = (id: string, project_id: number | null, origin_session: string | null, project_name = `p${project_id}`): Idea => ({
  id,
  project_id,
  project_name,
  origin_session,
});

describe('cleanBody', () => {
  const cases: Array<[name: string, body: string, description: string, want: string]> = [
    ['a body that repeats the description shows the rest', 'Use WAL.\n\nEvery connection sets it.', 'Use WAL', 'Every connection sets it.'],
    ['the comparison ignores case, trailing dots and blanks', 'USE wal...  \n\nRest', 'use WAL. ', 'Rest'],
    ['the rest keeps its paragraphs', 'Same\n\nOne\n\nTwo', 'Same', 'One\n\nTwo'],
    ['a blank line holding spaces splits too', 'Same\n   \nRest', 'Same', 'Rest'],
    ['only the description: nothing', 'Same.', 'Same', ''],
    ['a different first paragraph shows the whole body', 'Other\n\nRest', 'Same', 'Other\n\nRest'],
    ['no description shows the whole body, trimmed', '  Body\n\nMore  ', '', 'Body\n\nMore'],
    ['a placeholder body shows nothing', ' … ', 'Something', ''],
    ['a placeholder body without a description shows nothing', '…', '', ''],
    ['an empty body shows nothing', '', 'x', ''],
  ];
  for (const [name, body, description, want] of cases) {
    it(name, () => expect(cleanBody(body, description)).toBe(want));
  }
});

describe('needsClamp', () => {
  const cases: Array<[name: string, text: string, want: boolean]> = [
    ['220 characters stay whole', 'x'.repeat(220), false],
    ['221 characters are clamped', 'x'.repeat(221), true],
    ['characters are code points, not UTF-16 units', '😀'.repeat(200), false],
    ['three non-blank lines stay whole', 'a\n\nb\n\nc', false],
    ['four non-blank lines are clamped', 'a\nb\nc\nd', true],
  ];
  for (const [name, text, want] of cases) {
    it(name, () => expect(needsClamp(text)).toBe(want));
  }
});

describe('the project filter', () => {
  const ideas = [idea('1', 2, 's', 'web'), idea('2', 1, 's', 'api'), idea('3', 2, null, 'web'), idea('4', 3, null, 'app'), idea('5', 1, 's', 'api')];

  it('lists projects with most ideas first, then by name', () => {
    expect(projectOptions(ideas)).toEqual([
      { id: 1, name: 'api', count: 2 },
      { id: 2, name: 'web', count: 2 },
      { id: 3, name: 'app', count: 1 },
    ]);
  });

  const options = projectOptions(ideas);
  const cases: Array<[name: string, filter: number | null, allProjects: boolean, want: number | null]> = [
    ['a listed project stays chosen', 3, true, 3],
    ['a project without ideas left falls back to all', 9, true, null],
    ['no filter inside one project', 3, false, null],
  ];
  for (const [name, filter, allProjects, want] of cases) {
    it(name, () => expect(effectiveFilter(filter, options, allProjects)).toBe(want));
  }
  it('has no filter for ideas of a single project', () => {
    expect(effectiveFilter(1, projectOptions([idea('1', 1, null)]), true)).toBeNull();
  });
});

describe('grouping', () => {
  it('groups by project and chat in order of first appearance; the flat order is the keyboard order', () => {
    const ideas = [idea('a', 1, 's1'), idea('b', 2, 's1'), idea('c', 1, null), idea('d', 1, 's1'), idea('e', 2, 's1')];
    const groups = groupIdeas(ideas);
    expect(groups.map((g) => [g.projectId, g.chat, g.ideas.map((i) => i.id)])).toEqual([
      [1, 's1', ['a', 'd']],
      [2, 's1', ['b', 'e']],
      [1, null, ['c']],
    ]);
    expect(keyboardOrder(groups).map((i) => i.id)).toEqual(['a', 'd', 'b', 'e', 'c']);
  });

  it('keeps the cursor on the list', () => {
    expect([clampCursor(5, 3), clampCursor(-1, 3), clampCursor(1, 3), clampCursor(2, 0)]).toEqual([2, 0, 1, 0]);
  });
});

describe('reviewMove', () => {
  const cases: Array<[key: string, want: ReturnType<typeof reviewMove>]> = [
    ['j', 'next'],
    ['J', 'next'],
    ['ArrowDown', 'next'],
    ['k', 'previous'],
    ['ArrowUp', 'previous'],
    ['a', 'accept'],
    ['A', 'accept'],
    ['g', 'global'],
    ['D', 'discard'],
    ['e', 'open'],
    ['Enter', 'open'],
    ['x', null],
    ['Escape', null],
  ];
  for (const [key, want] of cases) {
    it(`${key} -> ${want}`, () => expect(reviewMove(key)).toBe(want));
  }
});

describe('the idea a suggestion keeps', () => {
  const member = (id: string, use_count: number, updated_at: string) => ({ id, use_count, updated_at });
  const cases: Array<[name: string, members: ReturnType<typeof member>[], want: string | undefined]> = [
    ['the most used', [member('a', 1, '2026-01-03T00:00:00Z'), member('b', 4, '2026-01-01T00:00:00Z')], 'b'],
    [
      'on a tie, the most recently updated',
      [member('a', 2, '2026-01-01T00:00:00Z'), member('b', 2, '2026-03-01T00:00:00Z'), member('c', 2, '2026-02-01T00:00:00Z')],
      'b',
    ],
    ['on a full tie, the first', [member('a', 0, '2026-01-01T00:00:00Z'), member('b', 0, '2026-01-01T00:00:00Z')], 'a'],
    ['none without members', [], undefined],
  ];
  for (const [name, members, want] of cases) {
    it(name, () => expect(defaultKeep(members)?.id).toBe(want));
  }

  it('always sends the kept id', () => {
    expect(suggestionIds('b', [{ id: 'a' }, { id: 'b' }])).toEqual(['a', 'b']);
    expect(suggestionIds('z', [{ id: 'a' }])).toEqual(['z', 'a']);
  });
});

describe('the drawn rows and the filter at scale', () => {
  const ideas = [
    { id: 'a', project_id: 1, project_name: 'one', origin_session: 's1' },
    { id: 'b', project_id: 2, project_name: 'two', origin_session: null },
    { id: 'c', project_id: 1, project_name: 'one', origin_session: 's1' },
  ];

  it('draws each group as a head and its ideas, and knows the row of every idea in keyboard order', () => {
    const { rows, rowOf } = reviewRows(groupIdeas(ideas));
    expect(rows.map((row) => (row.kind === 'head' ? `head ${row.group.chat}` : `${row.idea.id}@${row.index}`))).toEqual([
      'head s1',
      'a@0',
      'c@1',
      'head null',
      'b@2',
    ]);
    expect(rowOf).toEqual([1, 2, 4]);
    expect(new Set(rows.map((row) => row.key)).size).toBe(rows.length);
  });

  const options = Array.from({ length: 20 }, (_, i) => ({ id: i + 1, name: `p${i + 1}`, count: 20 - i }));
  it.each([
    ['few projects show all', options.slice(0, 5), null, false, 5, 0],
    ['one past the limit shows all rather than "More" for one', options.slice(0, 9), null, false, 9, 0],
    ['many projects show the first eight', options, null, false, 8, 12],
    ['a chosen project further down is shown too', options, 15, false, 9, 11],
    ['unfolded shows every project', options, null, true, 20, 0],
  ])('%s', (_name, list, filter, unfolded, shown, hidden) => {
    const got = shownOptions(list, filter, unfolded);
    expect(got.shown).toHaveLength(shown);
    expect(got.hidden).toBe(hidden);
    if (filter !== null) expect(got.shown.some((option) => option.id === filter)).toBe(true);
  });
});

describe('the members a suggestion card lists', () => {
  const members = Array.from({ length: 5000 }, (_, i) => ({ id: `m${i}` }));
  it.each([
    ['a few are listed whole', members.slice(0, 7), null, false, 7],
    ['thousands list the first six', members, 'm0', false, 6],
    ['and the kept one when it is further down', members, 'm4000', false, 7],
    ['unfolded lists all', members, null, true, 5000],
  ])('%s', (_name, list, keep, unfolded, want) => {
    const got = shownMembers(list, keep, unfolded);
    expect(got).toHaveLength(want);
    if (keep) expect(got.some((m) => m.id === keep)).toBe(true);
  });
});
