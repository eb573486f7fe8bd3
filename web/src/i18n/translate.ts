// The translator: looks a key up in the text table of the current language, adapts the template to the
// platform, then fills its placeholders. Filling comes last so that user data inside a placeholder (a project
// named "Mac tools", a chat title holding "⌘K") is shown exactly as written.

import { TEXTS } from './texts';

export type Lang = 'es' | 'en';
export type Params = Record<string, string | number | boolean | null | undefined>;

export interface Translator {
  (key: string, params?: Params): string;
  lang: Lang;
}

/** The language of the page: "es" and "en" as set; anything else follows the browser's language. */
export function chooseLanguage(setting: string | null | undefined, browserLanguage: string): Lang {
  if (setting === 'es' || setting === 'en') return setting;
  return (browserLanguage ?? '').toLowerCase().startsWith('es') ? 'es' : 'en';
}

export function browserLanguage(): string {
  return typeof navigator !== 'undefined' ? navigator.language ?? '' : '';
}

// Word edges that know letters beyond ASCII, so "Macintosh" and "Macé" are never cut apart.
const MACS = /(?<![\p{L}\p{N}_])Macs(?![\p{L}\p{N}_])/gu;
const MAC = /(?<![\p{L}\p{N}_])Mac(?![\p{L}\p{N}_])/gu;
const COMMAND_KEY = /⌘(?=[\p{L}\p{N}_])/gu;
const PLACEHOLDER = /\{([^{}]+)\}/g;

const COMPUTER: Record<Lang, [plural: string, singular: string]> = {
  en: ['computers', 'computer'],
  es: ['ordenadores', 'ordenador'],
};

/** Rewrites a Mac text for the other platforms: "⌘K" reads "Ctrl K", a Mac is a computer. */
export function adaptToPlatform(text: string, lang: Lang): string {
  const [plural, singular] = COMPUTER[lang];
  return text.replace(COMMAND_KEY, 'Ctrl ').replace(MACS, plural).replace(MAC, singular);
}

/**
 * Puts each value in place of every "{name}"; a name without a value stays as written. One pass over the
 * template, so a value that itself looks like "{other}" (a project so named) is never filled again.
 */
export function fillPlaceholders(template: string, params?: Params): string {
  if (!params) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === undefined ? whole : String(value);
  });
}

export type TextTable = Readonly<Record<string, readonly [en: string, es: string]>>;

const numberFormats: Partial<Record<Lang, Intl.NumberFormat>> = {};

function numberFormat(lang: Lang): Intl.NumberFormat {
  return (numberFormats[lang] ??= new Intl.NumberFormat(lang));
}

/**
 * Makes the language's number format ready before its first text needs it. The page's first one costs some
 * 100 ms in Chromium (the engine loads its locale data then), which a page waiting for the program's answer
 * spends better now than after the answer came.
 */
export function prepareNumbers(lang: Lang): void {
  numberFormat(lang);
}

/** Numbers take the language's digit grouping ("31,721", "31.721"); other values are left as they are. */
function localiseNumbers(lang: Lang, params?: Params): Params | undefined {
  if (!params) return params;
  const format = numberFormat(lang);
  const out: Params = {};
  for (const [name, value] of Object.entries(params)) {
    out[name] = typeof value === 'number' && Number.isFinite(value) ? format.format(value) : value;
  }
  return out;
}

/**
 * The text of a count: the key's singular row (the key followed by "One", such as `review.leftOne`) when n is
 * exactly 1 and the table has one, else the key with n filled in.
 */
export function countText(t: Translator, key: string, n: number, params: Params = {}): string {
  if (n === 1) {
    const one = `${key}One`;
    const text = t(one, params);
    if (text !== one) return text;
  }
  return t(key, { ...params, n });
}

export function makeTranslator(lang: Lang, mac: boolean, table: TextTable = TEXTS): Translator {
  const column = lang === 'en' ? 0 : 1;
  const t = ((key: string, params?: Params) => {
    const row = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
    if (!row) return key;
    const template = mac ? row[column] : adaptToPlatform(row[column], lang);
    return fillPlaceholders(template, localiseNumbers(lang, params));
  }) as Translator;
  t.lang = lang;
  return t;
}
