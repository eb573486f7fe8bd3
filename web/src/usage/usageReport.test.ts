// Days are counted in a zone with clock changes, so a step across one would show.
process.env.TZ = 'Europe/Madrid';

import { describe, expect, it } from 'vitest';
import { bars, chartSlots, daySeries, MAX_SERIES_DAYS, neverScanned, newestFirst, type UsageDay } from './usageReport';

const day = (d: string, output = 0, input_new = 0): UsageDay => ({ day: d, output, input_new, cache_read: 0, calls: 1, chats: 1 });
// Local noon, as the page reads a usage day, so no time zone or clock change moves "today".
const noon = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12);

describe('daySeries', () => {
  const cases: Array<{ name: string; days: UsageDay[]; today: Date; cap?: number; want: string[] }> = [
    { name: 'no days gives no bars', days: [], today: noon(2026, 3, 5), want: [] },
    {
      name: 'fills the gaps and runs on to today',
      days: [day('2026-03-01', 5), day('2026-03-03', 7)],
      today: noon(2026, 3, 5),
      want: ['2026-03-01', '2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05'],
    },
    {
      name: 'crosses a month and a year end',
      days: [day('2025-12-30')],
      today: noon(2026, 1, 2),
      want: ['2025-12-30', '2025-12-31', '2026-01-01', '2026-01-02'],
    },
    {
      name: 'keeps a day reported after today',
      days: [day('2026-03-05'), day('2026-03-07')],
      today: noon(2026, 3, 6),
      want: ['2026-03-05', '2026-03-06', '2026-03-07'],
    },
    {
      name: 'keeps only the newest days of the cap',
      days: [day('1970-01-01'), day('2026-03-04')],
      today: noon(2026, 3, 5),
      cap: 3,
      want: ['2026-03-03', '2026-03-04', '2026-03-05'],
    },
    {
      name: 'crosses the spring clock change day by day',
      days: [day('2026-03-28')],
      today: noon(2026, 3, 31),
      want: ['2026-03-28', '2026-03-29', '2026-03-30', '2026-03-31'],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(daySeries(c.days, c.today, c.cap).map((d) => d.day)).toEqual(c.want);
    });
  }

  it('gives missing days zeros and keeps the reported figures', () => {
    const series = daySeries([day('2026-03-01', 5, 2), day('2026-03-03', 7, 1)], noon(2026, 3, 3));
    expect(series.map((d) => [d.output, d.input_new])).toEqual([[5, 2], [0, 0], [7, 1]]);
  });

  it('draws a day stamped 1970 as at most the all-time cap of bars', () => {
    const series = daySeries([day('1970-01-01', 1)], noon(2026, 3, 5));
    expect(series.length).toBe(MAX_SERIES_DAYS);
    expect(series[series.length - 1].day).toBe('2026-03-05');
  });
});

describe('bars', () => {
  it('scales output and new input stacked against the tallest day', () => {
    const got = bars([day('a', 30, 10), day('b', 0, 0), day('c', 10, 10)]);
    expect(got.map((b) => [b.outputShare, b.inputShare])).toEqual([[0.75, 0.25], [0, 0], [0.25, 0.25]]);
  });

  it('scales against 1 when every day is empty', () => {
    expect(bars([day('a')])[0].outputShare).toBe(0);
  });
});

describe('report helpers', () => {
  it('lists days newest first and knows a report that was never scanned', () => {
    expect(newestFirst([day('2026-01-01'), day('2026-01-03'), day('2026-01-02')]).map((d) => d.day)).toEqual([
      '2026-01-03',
      '2026-01-02',
      '2026-01-01',
    ]);
    expect([neverScanned({ updated_at: '' }), neverScanned({ updated_at: null }), neverScanned({ updated_at: '2026-01-01T00:00:00Z' })]).toEqual([true, true, false]);
  });
});

describe('chartSlots', () => {
  // One day of data in the 30-day view was drawn as a single bar across the whole chart, 570 px wide.
  const cases: Array<[string, 7 | 30 | null, number, number]> = [
    ['one day in the 30-day view keeps 30 slots', 30, 1, 30],
    ['a full week fills the 7-day view', 7, 7, 7],
    ['all time is as wide as its series', null, 45, 45],
    ['all time with one day has one slot', null, 1, 1],
    ['an empty series still has a slot', null, 0, 1],
  ];
  for (const [name, period, count, want] of cases) it(name, () => expect(chartSlots(period, count)).toBe(want));
});
