import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import { tagSize, tagTexts, type Measure, type TagTexts } from './tagSize';
import { project } from './testData';

const t = makeTranslator('en', false);

describe('project tag texts', () => {
  const cases: Array<[string, Parameters<typeof project>[2], boolean, 'connect' | 'share' | null, Partial<TagTexts>]> = [
    ['none yet', {}, false, null, { ideas: 'No ideas yet', proposed: null, pill: null, sharedIn: null }],
    ['one idea', { accepted: 1 }, false, null, { ideas: '1 idea' }],
    ['ideas and some to review', { accepted: 1200, proposed: 3 }, false, null, { ideas: '1,200 ideas', proposed: '3 to review' }],
    ['shared in', { shared_in: 4 }, false, null, { sharedIn: { text: ' → 4', title: t('map.group.sharedIn', { n: 4 }) } }],
    ['a drop target shows its pill, not what is shared in', { shared_in: 4 }, true, 'connect', { pill: 'Connect', sharedIn: null }],
    ['a share target', {}, true, 'share', { pill: 'Share' }],
    ['private', { private: true }, false, null, { locked: true }],
  ];
  for (const [name, extra, target, mode, want] of cases)
    it(name, () => {
      expect(tagTexts(project(1, 'atlas', extra), t, target, mode)).toMatchObject(want);
    });
});

describe('project tag size', () => {
  // Every character 7 px wide in the name's font, 5 in the counts' and 6 in the pill's.
  const measure: Measure = (text, font) => [...text].length * { name: 7, counts: 5, pill: 6 }[font];
  const texts = (extra: Partial<TagTexts>): TagTexts => ({ name: 'atlas', locked: false, ideas: '1 idea', proposed: null, pill: null, sharedIn: null, ...extra });
  // Padding 2 x 8, the dot 7 and its gap 6 before the name; 2 px padding and two lines of 1.3 em (15 and 11.5 px).
  const height = Math.round(4 + 19.5 + 14.95);
  const cases: Array<[string, Partial<TagTexts>, number]> = [
    ['the name line is the wider', { name: 'a longer name' }, 16 + 13 + 13 * 7],
    ['the counts line is the wider', { name: 'ab', ideas: '12 ideas', proposed: '3 to review' }, 16 + 5 * '12 ideas · 3 to review'.length],
    ['what is shared in is part of the counts line', { name: 'ab', ideas: '1 idea', sharedIn: { text: ' → 40', title: '' } }, 16 + 5 * '1 idea → 40'.length],
    ['a lock adds its gap and icon', { locked: true }, 16 + 13 + 35 + 6 + 12],
    ['a long name is cut at 260 px', { name: 'x'.repeat(60) }, 16 + 13 + 260],
    ['white space collapses as the page sets it', { name: '  two   spaces ' }, 16 + 13 + 10 * 7],
    ['the pill sits 6 px after the counts, 7 px padding each side', { name: 'ab', ideas: 'No ideas yet', pill: 'Share' }, 16 + 5 * 12 + 6 + 14 + 30],
  ];
  for (const [name, extra, width] of cases)
    it(name, () => {
      expect(tagSize(texts(extra), measure)).toEqual({ w: width, h: height });
    });

  it('rounds a fractional text up to 64ths of a pixel, then the box to whole pixels', () => {
    // 13 + 16 + 100.49 would round down; the text taken up to 100.5 rounds the box up, as the layout does.
    const width = (w: number) => tagSize(texts({}), (_, font) => (font === 'name' ? w : 1)).w;
    expect(width(100.49)).toBe(130);
    expect(width(100.4)).toBe(129);
  });
});
