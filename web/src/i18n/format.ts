// Times, dates and counts in the page's language. Pure functions of their inputs (the current time comes in
// as an argument), so the screens and the tests agree on every boundary.

import type { Lang, Translator } from './translate';

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const MONTH = 30 * DAY;

function parseTime(time: string): number {
  return Date.parse(time);
}

/** How long ago a time was: "just now", minutes, hours, days, then the date itself from 30 days on. */
export function relativeTime(t: Translator, time: string | null | undefined, now: number = Date.now()): string {
  if (!time) return '';
  const at = parseTime(time);
  if (Number.isNaN(at)) return time;
  const s = (now - at) / 1000;
  if (s < MINUTE) return t('time.now');
  if (s < HOUR) return t('time.minutes', { n: Math.floor(s / MINUTE) });
  if (s < DAY) return t('time.hours', { n: Math.floor(s / HOUR) });
  if (s < MONTH) return t('time.days', { n: Math.floor(s / DAY) });
  return new Date(at).toLocaleDateString(t.lang);
}

/** The locale's own date and time (created and updated times, a chat's start). */
export function fullDateTime(lang: Lang, time: string | null | undefined): string {
  if (!time) return '';
  const at = parseTime(time);
  return Number.isNaN(at) ? time : new Date(at).toLocaleString(lang);
}

/** "12 March 2026": the day, the month's full name and the year. */
export function longDate(lang: Lang, date: Date): string {
  return date.toLocaleDateString(lang, { day: 'numeric', month: 'long', year: 'numeric' });
}

// Formatters are costly to build and the usage page formats hundreds of bars at once: one per language.
function cached<T>(make: (lang: Lang) => T): (lang: Lang) => T {
  const made = new Map<Lang, T>();
  return (lang) => {
    let value = made.get(lang);
    if (value === undefined) made.set(lang, (value = make(lang)));
    return value;
  };
}

const shortDates = cached((lang) => new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short' }));
const compactCounts = cached((lang) => new Intl.NumberFormat(lang, { notation: 'compact', maximumFractionDigits: 1 }));
const fullCounts = cached((lang) => new Intl.NumberFormat(lang));

/** "12 Mar": the day and the month's short name. */
export function shortDate(lang: Lang, date: Date): string {
  return shortDates(lang).format(date);
}

/**
 * A usage day written "YYYY-MM-DD" is a local calendar day; it is read as noon of that day so that no time zone
 * or daylight-saving shift can move it to the day before or after.
 */
export function usageDay(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, (m ?? 1) - 1, d ?? 1, 12, 0, 0, 0);
}

/** A large count in compact form ("12.3K", "1,2 M") with at most one fraction digit. */
export function compactCount(lang: Lang, n: number): string {
  return compactCounts(lang).format(n);
}

/** The full count, for the tooltip beside a compact one. */
export function fullCount(lang: Lang, n: number): string {
  return fullCounts(lang).format(n);
}

/** The label of an event in an idea's activity: its text, or the kind itself when there is none. */
export function eventLabel(t: Translator, kind: string): string {
  const key = `event.${kind}`;
  const text = t(key);
  return text === key ? kind : text;
}
