import { describe, expect, it } from 'vitest';
import { adaptToPlatform, chooseLanguage, countText, fillPlaceholders, makeTranslator, type TextTable } from './translate';

const table: TextTable = {
  'map.linked': ['Connected {a} and {b}', '{a} y {b} conectados'],
  'tour.search.body': ['Press ⌘K anywhere to search.', 'Pulsa ⌘K desde cualquier sitio para buscar.'],
  'twice': ['{n} of {n}', '{n} de {n}'],
  'plain': ['Plain', 'Simple'],
  'chats': ['{n} chats could give ideas', '{n} chats podrían dar ideas'],
  'chatsOne': ['1 chat could give ideas', '1 chat podría dar ideas'],
};

describe('translator', () => {
  const cases: Array<{ name: string; lang: 'en' | 'es'; mac: boolean; key: string; params?: Record<string, unknown>; want: string }> = [
    { name: 'english text', lang: 'en', mac: true, key: 'plain', want: 'Plain' },
    { name: 'spanish text', lang: 'es', mac: true, key: 'plain', want: 'Simple' },
    { name: 'missing key shows the key', lang: 'en', mac: true, key: 'map.title', want: 'map.title' },
    { name: 'missing key ignores params', lang: 'es', mac: false, key: 'nope.{n}', params: { n: 3 }, want: 'nope.{n}' },
    { name: 'placeholder used twice is filled twice', lang: 'en', mac: true, key: 'twice', params: { n: 4 }, want: '4 of 4' },
    { name: 'placeholder without a value stays', lang: 'en', mac: true, key: 'map.linked', params: { a: 'web' }, want: 'Connected web and {b}' },
    { name: 'unknown param is ignored', lang: 'es', mac: true, key: 'map.linked', params: { a: 'x', b: 'y', c: 'z' }, want: 'x y y conectados' },
    { name: 'numbers and zero become text', lang: 'en', mac: true, key: 'twice', params: { n: 0 }, want: '0 of 0' },
    // Counts were shown as the bare number, "31721", whatever the language.
    { name: 'a count takes the english grouping', lang: 'en', mac: true, key: 'twice', params: { n: 31721 }, want: '31,721 of 31,721' },
    { name: 'a count takes the spanish grouping', lang: 'es', mac: true, key: 'twice', params: { n: 31721 }, want: '31.721 de 31.721' },
    { name: 'a text value that looks like a number stays as written', lang: 'en', mac: true, key: 'twice', params: { n: '31721' }, want: '31721 of 31721' },
    { name: 'command key on a Mac stays', lang: 'en', mac: true, key: 'tour.search.body', want: 'Press ⌘K anywhere to search.' },
    { name: 'command key elsewhere reads Ctrl', lang: 'es', mac: false, key: 'tour.search.body', want: 'Pulsa Ctrl K desde cualquier sitio para buscar.' },
    {
      name: 'user data holding Mac words is never rewritten',
      lang: 'en',
      mac: false,
      key: 'map.linked',
      params: { a: 'Mac tools', b: 'press ⌘K' },
      want: 'Connected Mac tools and press ⌘K',
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const t = makeTranslator(c.lang, c.mac, table);
      expect(t(c.key, c.params as never)).toBe(c.want);
      expect(t.lang).toBe(c.lang);
    });
  }
});

describe('countText', () => {
  // The page said "1 chats could give ideas": a count of 1 took the plural text.
  const cases: Array<[string, 'en' | 'es', string, number, string]> = [
    ['one takes the singular row', 'en', 'chats', 1, '1 chat could give ideas'],
    ['one in spanish', 'es', 'chats', 1, '1 chat podría dar ideas'],
    ['two takes the plural row', 'en', 'chats', 2, '2 chats could give ideas'],
    ['zero takes the plural row', 'es', 'chats', 0, '0 chats podrían dar ideas'],
    ['a key without a singular row keeps its own text', 'en', 'twice', 1, '1 of 1'],
  ];
  for (const [name, lang, key, n, want] of cases) {
    it(name, () => expect(countText(makeTranslator(lang, true, table), key, n)).toBe(want));
  }
});

describe('platform replacements', () => {
  const cases: Array<[lang: 'en' | 'es', input: string, want: string]> = [
    ['en', 'Copy (⌘C)', 'Copy (Ctrl C)'],
    ['en', 'Press ⌘K anywhere', 'Press Ctrl K anywhere'],
    ['en', '⌘_ and ⌘9', 'Ctrl _ and Ctrl 9'],
    ['en', 'Hold ⌘ and click', 'Hold ⌘ and click'],
    ['en', 'Hold ⇧ to pick', 'Hold ⇧ to pick'],
    ['en', 'Claude Code was not found on this Mac.', 'Claude Code was not found on this computer.'],
    ['en', 'Your other Macs stop syncing.', 'Your other computers stop syncing.'],
    ['en', 'A Macintosh is not a Mac.', 'A Macintosh is not a computer.'],
    ['en', 'MacBook and iMac stay', 'MacBook and iMac stay'],
    ['es', 'No encuentro Claude Code en este Mac.', 'No encuentro Claude Code en este ordenador.'],
    ['es', 'Tus otros Macs dejan de sincronizar.', 'Tus otros ordenadores dejan de sincronizar.'],
    ['es', '«Mac» y Macé', '«ordenador» y Macé'],
  ];
  for (const [lang, input, want] of cases) {
    it(`${lang}: ${input}`, () => expect(adaptToPlatform(input, lang)).toBe(want));
  }
});

describe('fillPlaceholders', () => {
  it('replaces every occurrence and leaves braces of other names', () => {
    expect(fillPlaceholders('{a}-{a}-{b}', { a: 'x' })).toBe('x-x-{b}');
  });
  it('does not re-read a filled value as a placeholder', () => {
    expect(fillPlaceholders('{a} {b}', { a: '{b}', b: 'B' })).toBe('{b} B');
  });
});

describe('language choice', () => {
  const cases: Array<[setting: string | null | undefined, browser: string, want: 'en' | 'es']> = [
    ['es', 'en-US', 'es'],
    ['en', 'es-ES', 'en'],
    ['auto', 'es-MX', 'es'],
    ['auto', 'ES', 'es'],
    ['auto', 'fr', 'en'],
    ['', 'es', 'es'],
    ['', 'de-DE', 'en'],
    [null, 'es-AR', 'es'],
    [undefined, 'en-GB', 'en'],
    ['ES', 'en', 'en'],
    ['fr', 'es', 'es'],
  ];
  for (const [setting, browser, want] of cases) {
    it(`${JSON.stringify(setting)} with browser ${browser} gives ${want}`, () => {
      expect(chooseLanguage(setting, browser)).toBe(want);
    });
  }
});
