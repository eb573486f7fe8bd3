// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { shortDate, usageDay } from '../i18n/format';
import { mount, type Mounted } from '../testing/screenHarness';
import { UsagePage } from './UsagePage';
import { dayKey, type UsageReport } from './usageReport';

const daysAgo = (n: number) => {
  const d = new Date();
  return dayKey(new Date(d.getFullYear(), d.getMonth(), d.getDate() - n, 12));
};

const report = (over: Partial<UsageReport> = {}): UsageReport => ({
  updated_at: '2026-03-05T10:00:00Z',
  since: '2026-03-01',
  totals: { output: 12345, input_new: 2000, cache_read: 900000 },
  days: [
    { day: '2026-03-01', output: 45, input_new: 1000, cache_read: 400000, calls: 2, chats: 1 },
    { day: '2026-03-03', output: 12300, input_new: 1000, cache_read: 500000, calls: 3, chats: 2 },
  ],
  chats: [
    { id: 'c1', known: true, title: 'Fix the build', project_name: 'cairn', last_day: '2026-03-03', output: 12300, input_new: 1000, cache_read: 1 },
    { id: 'c2', known: false, title: 'Old chat', project_name: null, last_day: '2026-03-01', output: 45, input_new: 1000, cache_read: 1 },
  ],
  projects: [{ project_id: 3, name: 'cairn', chats: 2, output: 12345, input_new: 2000, cache_read: 900000 }],
  ...over,
});

let page: Mounted;
afterEach(() => page?.unmount());

describe('UsagePage', () => {
  it('asks for one scan when the report was never scanned, then shows its figures', async () => {
    const opened: string[] = [];
    page = await mount(<UsagePage onOpenChat={(id) => opened.push(id)} />, {
      usage_report: () => report({ updated_at: '', days: [], chats: [], projects: [], since: null, totals: { output: 0, input_new: 0, cache_read: 0 } }),
      usage_refresh: () => report(),
    });
    await page.flush();
    expect(page.shell.count('usage_refresh')).toBe(1);
    expect(page.shell.calls.find((c) => c.name === 'usage_refresh')!.args).toEqual({ days: 30 });
    expect(page.$('.usage-stat-value')!.textContent).toBe('12.3K');
    expect(page.$('.usage-stat-value')!.title).toBe('12,345');
    // Day rows come newest first; a known chat opens on the map, an unknown one is plain text.
    expect(page.$$('[data-list="days"] tbody tr').map((r) => r.dataset.row)).toEqual(['2026-03-03', '2026-03-01']);
    await page.click('[data-tab="chats"]');
    expect(page.$$('[data-list="chats"] button').map((b) => b.textContent)).toEqual(['Fix the build']);
    await page.click('[data-list="chats"] button');
    expect(opened).toEqual(['c1']);
    // A reload that still has no scan time never asks again.
    page.shell.emit('usage-updated', null);
    await page.flush();
    expect(page.shell.count('usage_refresh')).toBe(1);
  });

  it('reads with days null for all time and again when the program announces new figures', async () => {
    page = await mount(<UsagePage onOpenChat={() => {}} />, { usage_report: () => report() });
    await page.click('[data-period="null"]');
    expect(page.shell.calls.filter((c) => c.name === 'usage_report').map((c) => c.args.days)).toEqual([30, null]);
    page.shell.emit('usage-updated', null);
    await page.flush();
    expect(page.shell.count('usage_report')).toBe(3);
  });

  it('keeps the figures and shows the error above them when a scan fails', async () => {
    page = await mount(<UsagePage onOpenChat={() => {}} />, {
      usage_report: () => report(),
      usage_refresh: () => {
        throw 'reading /home/u/.claude/projects: Permission denied';
      },
    });
    await page.click('[data-action="usage-update"]');
    expect(page.text('.usage-error')).toContain('Permission denied');
    expect(page.$('.usage-stat-value')!.textContent).toBe('12.3K');
  });

  it('drops a scan answered for a period the user has left', async () => {
    let answer: (value: unknown) => void = () => {};
    page = await mount(<UsagePage onOpenChat={() => {}} />, {
      usage_report: (args) => report({ totals: { output: args.days === 7 ? 700 : 30000, input_new: 0, cache_read: 0 } }),
      usage_refresh: () => new Promise((resolve) => (answer = resolve)),
    });
    await page.click('[data-action="usage-update"]');
    await page.click('[data-period="7"]');
    answer(report({ totals: { output: 99999, input_new: 0, cache_read: 0 } }));
    await page.flush();
    expect(page.$('.usage-stat-value')!.title).toBe('700');
  });

  it('shows the error page when no report ever arrived', async () => {
    page = await mount(<UsagePage onOpenChat={() => {}} />, {
      usage_report: () => {
        throw 'database is locked';
      },
    });
    expect(page.text('[role=alert] .error-page-text')).toBe('Something went wrong' + 'database is locked');
    expect(page.text('[role=alert] button')).toBe('Try again');
  });

  it('fills the bars from the first day to today with zeros between', async () => {
    const base = report();
    const days = [
      { ...base.days[0], day: daysAgo(4) },
      { ...base.days[1], day: daysAgo(2) },
    ];
    page = await mount(<UsagePage onOpenChat={() => {}} />, { usage_report: () => ({ ...base, days }) });
    const bars = page.$$('.usage-bar');
    expect(bars.map((b) => b.dataset.day)).toEqual([4, 3, 2, 1, 0].map(daysAgo));
    expect(bars.map((b) => b.querySelector('.bar-zero') !== null)).toEqual([false, true, false, true, true]);
    expect(bars[2].getAttribute('aria-label')).toBe(`${shortDate('en', usageDay(daysAgo(2)))}: 12,300 output, 1,000 new input`);
  });
});
