import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { daysAgo, writeChat } from './claudeFixture';
import { nav, openSession, type Session } from './fixture';
import { screenshot } from './harness';

interface Report {
  updated_at: string;
  totals: { output: number; input_new: number; cache_read: number };
  days: Array<{ day: string }>;
  chats: unknown[];
}

let s: Session;
const calls: Array<{ name: string; body: string }> = [];

beforeAll(async () => {
  s = await openSession((claude) => {
    writeChat(claude, '/nonexistent-cairn/web', '0a0a0a0a-1111-4222-8333-000000000001', 'Tidy the build', [
      { at: daysAgo(6), prompt: 'Tidy the build', output: 1200, input: 300, cacheRead: 40000 },
      { at: daysAgo(6), prompt: 'And the tests', output: 800, input: 100, cacheRead: 20000 },
    ]);
    writeChat(claude, '/nonexistent-cairn/web', '0a0a0a0a-1111-4222-8333-000000000002', 'Speed up the map', [
      { at: daysAgo(2), prompt: 'Speed up the map', output: 15400, input: 2600, cacheRead: 910000 },
    ]);
    writeChat(claude, '/nonexistent-cairn/api', '0a0a0a0a-1111-4222-8333-000000000003', 'Add the health check', [
      { at: daysAgo(45), prompt: 'Add the health check', output: 5000, input: 700 },
      { at: daysAgo(1), prompt: 'Log it', output: 2300, input: 400, cacheRead: 120000 },
    ]);
  });
  s.page.on('request', (request) => {
    const match = /\/invoke\/(usage_\w+)/.exec(request.url());
    if (match) calls.push({ name: match[1], body: request.postData() ?? '' });
  });
});

afterAll(async () => {
  await s?.close();
});

const count = (name: string) => calls.filter((c) => c.name === name).length;

describe('the usage page against the real scan', () => {
  it('scans once on the first visit and shows the same totals as the report', async () => {
    await nav(s.page, 'usage').click();
    await s.page.locator('.usage-bar').first().waitFor();
    await s.page.locator('[data-line="updated"]', { hasText: 'Updated' }).waitFor();
    expect(count('usage_refresh')).toBe(1);
    expect(JSON.parse(calls.find((c) => c.name === 'usage_refresh')!.body)).toEqual({ days: 30 });
    const report = (await s.bridge.call('usage_report', { days: 30 })) as Report;
    const full = (n: number) => new Intl.NumberFormat('en-US').format(n);
    const titles = await s.page.locator('.usage-stat-value').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    expect(titles).toEqual([full(report.totals.output), full(report.totals.input_new), full(report.chats.length), full(report.totals.cache_read)]);
    // Output 1200 + 800 + 15400 + 2300 in the last 30 days; the 45-day-old turn is outside.
    expect(report.totals.output).toBe(19700);
    // One bar per day from the first reported day to today, gaps included.
    expect(await s.page.locator('.usage-bar').count()).toBe(7);
    expect(await s.page.locator('.usage-bar .bar-zero').count()).toBe(4);
    await screenshot(s.page, 'usage-en');
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(s.page, 'usage-dark');
    await s.page.emulateMedia({ colorScheme: 'light' });
  });

  it('reads all time with days null and lists chats and projects', async () => {
    await s.page.locator('[data-period="null"]').click();
    await s.page.locator('[data-period="null"][aria-checked="true"]').waitFor();
    await s.page.waitForFunction(() => document.querySelectorAll('.usage-bar').length > 40);
    expect(calls.filter((c) => c.name === 'usage_report').map((c) => JSON.parse(c.body).days)).toContain(null);
    await s.page.locator('[data-tab="chats"]').click();
    expect(await s.page.locator('[data-list="chats"] tbody tr').count()).toBe(3);
    await s.page.locator('[data-tab="projects"]').click();
    expect(await s.page.locator('[data-list="projects"] tbody .link-button').allTextContents()).toEqual(
      expect.arrayContaining(['web', 'api']),
    );
    await screenshot(s.page, 'usage-all-projects');
  });

  it('reads the report again when the program announces new figures', async () => {
    const before = count('usage_report');
    await s.bridge.emit('usage-updated', null);
    await expect.poll(() => count('usage_report'), { timeout: 10_000 }).toBeGreaterThan(before);
  });

  it('opens a project from its row', async () => {
    await s.page.locator('[data-list="projects"] .link-button', { hasText: 'api' }).click();
    await s.page.locator('.project-name', { hasText: 'api' }).waitFor();
  });

  it('reads the same in Spanish', async () => {
    const settings = (await s.bridge.call('get_settings')) as Record<string, unknown>;
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'es' } });
    await s.page.reload();
    await nav(s.page, 'usage').click();
    await s.page.locator('.usage-head', { hasText: 'Uso' }).waitFor();
    await s.page.locator('.usage-bar').first().waitFor();
    await screenshot(s.page, 'usage-es');
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'en' } });
  });

  it('raised no script error, console error or policy violation', () => {
    expect(s.problems).toEqual([]);
  });
});
