import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { removalSentences, removedProjectMeta, trashEmpty, trashFold, trashIdeas, type DiscardedIdea, type RemovalPreview } from './removal';

const t = makeTranslator('en', true);

describe('removalSentences', () => {
  const project = { kind: 'project' as const, id: 4, name: 'cairn' };
  const chat = { kind: 'chat' as const, id: 'c1', name: 'Fix the tests' };
  const preview = (over: Partial<RemovalPreview>): RemovalPreview => ({ chats: 2, ideas: 0, proposed: 0, global: 0, ...over });
  const cases: Array<{ name: string; what: typeof project | typeof chat; preview: RemovalPreview; opening: string; ideas: string }> = [
    { name: 'project with one accepted idea', what: project, preview: preview({ ideas: 1 }), opening: 'The project and its 2 chats leave the map.', ideas: '1 idea goes with it.' },
    {
      name: 'three ideas, two of them proposed',
      what: project,
      preview: preview({ ideas: 1, proposed: 2, chats: 1 }),
      opening: 'The project and its chat leave the map.',
      ideas: '3 ideas go with it. 2 of them are still to review.',
    },
    { name: 'a single proposed idea says nothing of review', what: project, preview: preview({ proposed: 1 }), opening: 'The project and its 2 chats leave the map.', ideas: '1 idea goes with it.' },
    { name: 'no ideas, one global stays', what: chat, preview: preview({ global: 1 }), opening: '“Fix the tests” leaves the map and the table.', ideas: 'No ideas go with it. 1 global idea stays.' },
    { name: 'globals counted', what: chat, preview: preview({ ideas: 4, global: 3 }), opening: '“Fix the tests” leaves the map and the table.', ideas: '4 ideas go with it. 3 global ideas stay.' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const lines = removalSentences(t, c.what, c.preview);
      expect(lines.slice(0, 2)).toEqual([c.opening, c.ideas]);
      expect(lines.slice(2)).toEqual([
        t(c.what.kind === 'chat' ? 'remove.chat.claude' : 'remove.project.claude'),
        t('remove.back'),
        t('remove.cloud'),
      ]);
    });
  }
});

describe('trashIdeas', () => {
  const ideas = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `m${i}`, deletable: true }) as unknown as DiscardedIdea);
  const cases: Array<{ name: string; listed: number; total: number; expanded: boolean; shown: number; toggle: string | null; more: string | null }> = [
    { name: 'six fit folded', listed: 6, total: 6, expanded: false, shown: 6, toggle: null, more: null },
    { name: 'seven fold to six', listed: 7, total: 7, expanded: false, shown: 6, toggle: 'Show all 7', more: null },
    { name: 'seven expanded', listed: 7, total: 7, expanded: true, shown: 7, toggle: 'Show fewer', more: null },
    { name: '250 held, 200 listed, folded', listed: 200, total: 250, expanded: false, shown: 6, toggle: 'Show all 200', more: null },
    { name: '250 held, 200 listed, expanded', listed: 200, total: 250, expanded: true, shown: 200, toggle: 'Show fewer', more: 'Showing the newest 200 of 250.' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = trashIdeas(t, { ideas: ideas(c.listed), ideas_total: c.total }, c.expanded);
      expect([got.shown.length, got.toggle, got.more]).toEqual([c.shown, c.toggle, c.more]);
    });
  }

  it.each([
    ['six removed chats show whole', 6, false, 6, null],
    ['220 removed chats fold to six', 220, false, 6, 'Show all 220'],
    ['220 unfolded show all', 220, true, 220, 'Show fewer'],
  ])('%s', (_name, n, expanded, shown, toggle) => {
    const got = trashFold(t, Array.from({ length: n }, (_, i) => i), expanded);
    expect([got.shown.length, got.toggle]).toEqual([shown, toggle]);
  });

  it('knows an empty trash', () => {
    const empty = { projects: [], chats: [], ideas: [], ideas_total: 0 };
    expect(trashEmpty(empty)).toBe(true);
    expect(trashEmpty({ ...empty, ideas: [{} as Memory as DiscardedIdea] })).toBe(false);
  });
});

describe('removedProjectMeta', () => {
  // The trash said "1 chats, 1 ideas": one text held both counts and had no singular.
  const cases: Array<[string, 'en' | 'es', number, number, string]> = [
    ['both plural', 'en', 3, 12, '3 chats, 12 ideas'],
    ['one chat', 'en', 1, 4, '1 chat, 4 ideas'],
    ['one idea', 'es', 5, 1, '5 chats, 1 idea'],
    ['one of each', 'en', 1, 1, '1 chat, 1 idea'],
    ['none, with grouping', 'es', 0, 31721, '0 chats, 31.721 ideas'],
  ];
  for (const [name, lang, chats, ideas, want] of cases) {
    it(name, () => expect(removedProjectMeta(makeTranslator(lang, true), chats, ideas)).toBe(want));
  }
});
