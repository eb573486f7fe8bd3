// What the usage page reads of the usage report, and the plain work done on it before drawing: the day series
// behind the bars (every local day from the first reported one to today, missing days as zeros), the bar
// heights and the newest-first day rows.

import { usageDay } from '../i18n/format';

export interface UsageSums {
  output: number;
  input_new: number;
  cache_read: number;
}

export interface UsageDay extends UsageSums {
  day: string;
  calls: number;
  chats: number;
}

export interface UsageChat extends UsageSums {
  id: string;
  known: boolean;
  title: string;
  project_name: string | null;
  last_day: string;
}

export interface UsageProject extends UsageSums {
  project_id: number | null;
  name: string;
  chats: number;
}

export interface UsageReport {
  updated_at: string | null;
  since: string | null;
  totals: UsageSums;
  days: UsageDay[];
  chats: UsageChat[];
  projects: UsageProject[];
}

/** The periods the page offers: 7 days, 30 days, or all time (null). */
export type Period = 7 | 30 | null;

/**
 * The most bars drawn for "all time". A transcript stamped in 1970 would otherwise ask for some twenty thousand
 * bars and stall the page; older days still count in the totals and the tables.
 */
export const MAX_SERIES_DAYS = 400;

/** A local calendar day written "YYYY-MM-DD". */
export function dayKey(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

/** The next local day at noon; stepping from noon never lands on the wrong day across a clock change. */
function nextDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1, 12, 0, 0, 0);
}

const zero = (day: string): UsageDay => ({ day, output: 0, input_new: 0, cache_read: 0, calls: 0, chats: 0 });

/**
 * Every local day from the report's first day to today (or to its last day, should that be later), each the
 * report's entry for that day or zeros. At most `cap` days: the newest ones.
 */
export function daySeries(days: readonly UsageDay[], today: Date, cap: number = MAX_SERIES_DAYS): UsageDay[] {
  if (days.length === 0 || cap <= 0) return [];
  const byDay = new Map(days.map((d) => [d.day, d]));
  const sorted = [...byDay.keys()].sort();
  const todayKey = dayKey(today);
  const lastKey = sorted[sorted.length - 1] > todayKey ? sorted[sorted.length - 1] : todayKey;
  const last = usageDay(lastKey);
  // Start no earlier than cap - 1 days before the last day.
  const earliest = new Date(last.getFullYear(), last.getMonth(), last.getDate() - (cap - 1), 12, 0, 0, 0);
  const first = usageDay(sorted[0]);
  let at = first < earliest ? earliest : first;
  const series: UsageDay[] = [];
  for (let key = dayKey(at); key <= lastKey; at = nextDay(at), key = dayKey(at)) {
    series.push(byDay.get(key) ?? zero(key));
  }
  return series;
}

/** The cap for a period: the period itself, or the all-time limit. */
export function seriesCap(period: Period): number {
  return period ?? MAX_SERIES_DAYS;
}

/**
 * How many day slots the chart is wide: the period's days, so that a report with one day of data in the 30-day
 * view draws one narrow bar at the right end rather than one bar across the whole chart; all time is as wide as
 * its series.
 */
export function chartSlots(period: Period, count: number): number {
  return Math.max(count, period ?? 0, 1);
}

export interface Bar {
  day: string;
  output: number;
  input: number;
  /** Heights as fractions of the tallest day (output + new input), which counts as at least 1. */
  outputShare: number;
  inputShare: number;
}

export function bars(series: readonly UsageDay[]): Bar[] {
  const top = Math.max(1, ...series.map((d) => d.output + d.input_new));
  return series.map((d) => ({
    day: d.day,
    output: d.output,
    input: d.input_new,
    outputShare: d.output / top,
    inputShare: d.input_new / top,
  }));
}

/** The day rows of the table, newest first. */
export function newestFirst(days: readonly UsageDay[]): UsageDay[] {
  return [...days].sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0));
}

/** A report without a scan time was never scanned: the page asks for a first scan once. */
export function neverScanned(report: Pick<UsageReport, 'updated_at'>): boolean {
  return !report.updated_at;
}
