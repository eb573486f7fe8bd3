// The long lists on a heavy user's data (the benchmarks' large generated set: about 220 projects, 10,000 chats,
// 50,000 ideas of which about 4,000 are proposed), in Debian's Chromium against the real commands. What such a
// user meets: the inbox opens at its top and draws a window of cards, the keys walk far past it and A accepts
// the focused idea; the project filter shows the first projects and "More"; the table draws a window of rows in
// their order; the trash stays short however many chats were removed. Screenshots of the inbox and the table at
// 1240 x 820 go to CAIRN_TEST_OUTPUT.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, type Bridge } from './harness';
import { nav, type Session } from './fixture';
import { openLargeSession } from './largeFixture';

interface Idea {
  id: string;
  project_id: number | null;
}

let session: Session;
let bridge: Bridge;
let page: Page;
let proposed: Idea[];

// Commands over this data take seconds on a loaded machine; the page's own waits get the same room.
const SLOW = 120_000;

beforeAll(async () => {
  session = await openLargeSession();
  ({ bridge, page } = session);
  proposed = ((await bridge.call('inbox')) as { new: Idea[] }).new;
}, 600_000);

afterAll(async () => {
  expect(session?.problems ?? []).toEqual([]);
  await session?.close();
});

const box = async (selector: string) => {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`no box for ${selector}`);
  return b;
};

/** The number in the review bar ("3,940 ideas to review"). */
const left = async () => Number((await page.locator('.review-bar strong').textContent())!.replace(/\D/g, ''));

describe('the inbox of a heavy user', () => {
  it('opens at its top with a window of cards, J walks far past it and A accepts the focused idea', async () => {
    expect(proposed.length).toBeGreaterThan(1000);
    await nav(page, 'inbox').click();
    await page.locator('.review-card').first().waitFor({ timeout: SLOW });
    await screenshot(page, 'lists-scale-inbox');
    expect(await page.evaluate(() => document.querySelector('.main')!.scrollTop)).toBe(0);
    expect((await box('[data-screen="inbox"] .page-title')).y).toBeGreaterThanOrEqual(0);
    expect(await left()).toBe(proposed.length);
    const drawn = await page.locator('.review-card').count();
    expect(drawn).toBeGreaterThan(2);
    expect(drawn).toBeLessThan(40);
    const first = await page.locator('.review-card').first().getAttribute('data-memory');

    const steps = 120;
    for (let i = 0; i < steps; i++) await page.keyboard.press('j');
    const focused = page.locator('.review-card.focused');
    await focused.waitFor();
    const id = (await focused.getAttribute('data-memory'))!;
    expect(id).not.toBe(first);
    // The card is drawn and brought into view under the sticky bar; the first card has left the window.
    const bar = await box('.review-bar');
    await expect
      .poll(async () => {
        const card = await focused.boundingBox();
        return card !== null && card.y >= bar.y + bar.height - 1 && card.y + card.height <= 820;
      })
      .toBe(true);
    expect(await page.locator(`.review-card[data-memory="${first}"]`).count()).toBe(0);
    expect(await page.locator('.review-card').count()).toBeLessThan(40);

    await page.keyboard.press('a');
    await page.locator(`.review-card[data-memory="${id}"]`).waitFor({ state: 'detached' });
    expect(await left()).toBe(proposed.length - 1);
    const next = page.locator('.review-card.focused');
    await next.waitFor();
    expect(await next.getAttribute('data-memory')).not.toBe(id);
    const status = async () => ((await bridge.call('memory_detail', { id })) as { memory: { status: string } }).memory.status;
    await expect.poll(status, { timeout: SLOW }).toBe('reviewed');
  }, 300_000);

  it('shows eight projects in the filter and "More" reveals the rest', async () => {
    // Ideas of no project (global ones) get no chip; the first test accepted one idea.
    const now = ((await bridge.call('inbox')) as { new: Idea[] }).new;
    const projects = new Set(now.flatMap((idea) => (idea.project_id === null ? [] : [idea.project_id]))).size;
    expect(projects).toBeGreaterThan(9);
    const chips = page.locator('.review-filter .filter-button[data-project]');
    expect(await chips.count()).toBe(8);
    const more = page.locator('.review-filter .filter-more');
    expect(await more.getAttribute('aria-expanded')).toBe('false');
    await more.click();
    await expect.poll(() => chips.count()).toBe(projects);
    expect(await more.getAttribute('aria-expanded')).toBe('true');
    await more.click();
    await expect.poll(() => chips.count()).toBe(8);
  }, 120_000);
});

describe('the table of a heavy user', () => {
  it('draws a window of rows in their order, from the top', async () => {
    await nav(page, 'map').click();
    const table = page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Table' });
    await table.waitFor({ timeout: SLOW });
    if ((await table.getAttribute('aria-checked')) !== 'true') await table.click();
    await page.locator('.table-row').first().waitFor({ timeout: SLOW });
    await screenshot(page, 'lists-scale-table');
    const ideas = ((await bridge.call('ideas')) as { ideas: unknown[] }).ideas.length;
    expect(ideas).toBeGreaterThan(1000);
    const order = async () =>
      page.locator('.table-row').evaluateAll((rows) => rows.map((row) => row.getBoundingClientRect().top));
    const tops = await order();
    expect(tops.length).toBeGreaterThan(5);
    expect(tops.length).toBeLessThan(120);
    // The document order of the drawn rows is their order on screen, so Tab walks them top to bottom.
    expect(tops).toEqual([...tops].sort((a, b) => a - b));

    // Far down the list, the drawn rows are others, still a window and still in order.
    const firstRow = await page.locator('.table-row').first().getAttribute('data-row');
    await page.mouse.move(620, 500);
    for (let i = 0; i < 15; i++) await page.mouse.wheel(0, 2000);
    await expect.poll(async () => page.locator('.table-row').first().getAttribute('data-row')).not.toBe(firstRow);
    // The window follows the scroll a frame or more later: read it once it has settled, drawn rows
    // laid out one below the other in document order.
    const settled = async () => {
      const tops = await order();
      return tops.length > 5 && tops.length < 120 && tops.every((top, i) => i === 0 || tops[i - 1] < top);
    };
    await expect.poll(settled, { timeout: SLOW }).toBe(true);
  }, 300_000);
});

describe('the trash of a heavy user', () => {
  it('stays short with many removed chats, and unfolds on demand', async () => {
    const chats = ((await bridge.call('cairn_map', { filter: { days: null, include_empty: true } })) as { chats: { id: string }[] })
      .chats;
    let removed = ((await bridge.call('removed')) as { chats: unknown[] }).chats.length;
    for (const chat of chats.slice(0, Math.max(0, 40 - removed))) await bridge.call('remove_chat', { id: chat.id });
    removed = ((await bridge.call('removed')) as { chats: unknown[] }).chats.length;
    expect(removed).toBeGreaterThanOrEqual(40);

    await nav(page, 'settings').click();
    const group = page.locator('[data-card="trash"] [data-trash="chats"]');
    await group.waitFor({ timeout: SLOW });
    await group.scrollIntoViewIfNeeded();
    await screenshot(page, 'lists-scale-trash');
    expect(await group.locator('[data-chat]').count()).toBe(6);
    const height = (await group.boundingBox())!.height;
    expect(height).toBeLessThan(820);
    const toggle = group.locator('.trash-toggle');
    expect(await toggle.textContent()).toBe(`Show all ${removed}`);
    await toggle.click();
    await expect.poll(() => group.locator('[data-chat]').count()).toBe(removed);
    await toggle.click();
    await expect.poll(() => group.locator('[data-chat]').count()).toBe(6);
  }, 300_000);
});
