// The long lists in Debian's Chromium against the real commands: an inbox of 400 proposed ideas over three
// projects (one with a 120-character name), and the table of the same ideas. Checks what a heavy user meets:
// the lists draw a window of rows yet the keys reach every idea, pages open at their top, and the boxes of
// the table's cells and the filter's chips stay inside their room (measured, at 1240 and at 1024 px wide).

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, type Bridge } from './harness';
import { writeChat } from './claudeFixture';
import { nav, openSession, type Session } from './fixture';
import { seedProposed, sql, type Proposed } from './seed';

const LONG = `long-${'x'.repeat(114)}`;
const ROOTS = ['/home/dev/alpha', '/home/dev/beta', `/home/dev/${LONG}`];
const IDEAS = 400;

let session: Session;
let bridge: Bridge;
let page: Page;

const chatOf = (p: number, c: number) => `5e1d7a00-0000-4000-8000-${(p * 100 + c).toString(16).padStart(12, '0')}`;

beforeAll(async () => {
  session = await openSession((claude) => {
    ROOTS.forEach((root, p) => {
      for (let c = 0; c < 8; c++) {
        writeChat(claude, root, chatOf(p, c), `Chat ${c} of ${p === 2 ? 'the long one' : root}`, [
          { at: `2026-12-0${1 + (c % 9)}T10:00:00Z`, prompt: `work ${c}`, output: 10, input: 10 },
        ]);
      }
    });
  });
  ({ bridge, page } = session);
  const ideas: Proposed[] = Array.from({ length: IDEAS }, (_, i) => ({
    id: `mlist${String(i).padStart(4, '0')}`,
    name: i === 0 ? `A proposed idea with a name far too long for its cell in the table, ${'so it must end in an ellipsis '.repeat(3)}` : `Proposed idea ${i}`,
    description: `What idea ${i} says`,
    body: `What idea ${i} says.\n\nA second paragraph with more detail about idea ${i}.`,
    type: 'feedback',
    root: ROOTS[i % 3],
    chat: chatOf(i % 3, Math.floor(i / 3) % 8),
    createdAt: '2026-12-09T10:00:00Z',
  }));
  // In steps: one statement of 400 rows is too long for a command line.
  for (let i = 0; i < IDEAS; i += 50) seedProposed(session.home.data, ideas.slice(i, i + 50));
}, 120_000);

afterAll(async () => {
  await session?.close();
});

const box = async (selector: string) => {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`no box for ${selector}`);
  return b;
};

describe('the inbox at scale', () => {
  it('opens at its top, draws a window of cards, and J reaches a card far below, which A accepts', async () => {
    await nav(page, 'inbox').click();
    await page.locator('.review-card').first().waitFor();
    await screenshot(page, 'lists-inbox');
    expect(await page.evaluate(() => document.querySelector('.main')!.scrollTop)).toBe(0);
    const title = await box('[data-screen="inbox"] .page-title');
    expect(title.y).toBeGreaterThanOrEqual(0);
    const drawn = await page.locator('.review-card').count();
    expect(drawn).toBeGreaterThan(2);
    expect(drawn).toBeLessThan(40);

    for (let i = 0; i < 150; i++) await page.keyboard.press('j');
    const focused = page.locator('.review-card.focused');
    await focused.waitFor();
    const id = (await focused.getAttribute('data-memory'))!;
    // The 151st idea in keyboard order is drawn and comes into view, below the sticky bar (the reveal may
    // take a few frames: the card is drawn at its guessed place, measured, then scrolled to).
    const bar = await box('.review-bar');
    await expect
      .poll(async () => {
        const card = await focused.boundingBox();
        return card !== null && card.y >= bar.y + bar.height - 1 && card.y + card.height <= 820;
      })
      .toBe(true);
    await screenshot(page, 'lists-inbox-after-j');

    await page.keyboard.press('a');
    await page.locator(`.review-card[data-memory="${id}"]`).waitFor({ state: 'detached' });
    // The card leaves at once; the command lands a moment later.
    const status = async () => ((await bridge.call('memory_detail', { id })) as { memory: { status: string } }).memory.status;
    await expect.poll(status, { timeout: 20_000 }).toBe('reviewed');
    // The cursor stays in place: the next idea of the order is focused.
    expect(await page.locator('.review-card.focused').getAttribute('data-memory')).not.toBe(id);
  });

  it('cuts a 120-character project name on its filter chip and shows it whole in the tooltip', async () => {
    const chip = page.locator('.review-filter .filter-button', { hasText: 'long-x' });
    const b = (await chip.boundingBox())!;
    const first = await box('.review-filter .filter-button');
    expect(b.height).toBeLessThanOrEqual(first.height + 1);
    expect(b.width).toBeLessThanOrEqual(260);
    expect(await chip.getAttribute('title')).toBe(LONG);
    const name = chip.locator('.filter-name');
    const cut = await name.evaluate((e) => [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow]);
    expect(cut).toEqual([true, 'ellipsis']);
  });
});

describe('the table at scale', () => {
  async function openTable(width: number) {
    await page.setViewportSize({ width, height: 820 });
    await nav(page, 'map').click();
    const table = page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Table' });
    if ((await table.getAttribute('aria-checked')) !== 'true') await table.click();
    await page.locator('.table-row').first().waitFor();
  }

  it('has column titles, and draws a window of rows over 400 ideas', async () => {
    await openTable(1240);
    await screenshot(page, 'lists-table');
    const titles = await page.locator('.table-titles > span').allTextContents();
    expect(titles).toEqual(['', 'Idea', 'State', 'Chat', 'Shared with', '']);
    const rows = await page.locator('.table-row').count();
    expect(rows).toBeGreaterThan(5);
    expect(rows).toBeLessThan(80);
    // Every title stands over its column.
    const ideaTitle = await box('.table-titles .table-title-idea');
    const ideaCell = await box('.table-row .table-idea');
    expect(Math.abs(ideaTitle.x - ideaCell.x)).toBeLessThanOrEqual(2);
  });

  for (const width of [1240, 1024]) {
    it(`keeps every cell of a row inside it at ${width} px: the tick, the cut name, Accept apart from •••`, async () => {
      await openTable(width);
      const row = page.locator('.table-row', { has: page.locator('.table-idea-name', { hasText: 'far too long' }) }).first();
      await row.scrollIntoViewIfNeeded();
      await screenshot(page, `lists-table-${width}`);
      const r = (await row.boundingBox())!;
      const tick = (await row.locator('input[type="checkbox"]').boundingBox())!;
      expect(tick.width).toBeGreaterThanOrEqual(14);
      const name = row.locator('.table-idea-text');
      expect(await name.evaluate((e) => [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow])).toEqual([true, 'ellipsis']);
      expect(await row.locator('.table-idea-name').getAttribute('title')).toContain('far too long');
      const accept = (await row.locator('.table-act .chip-button').boundingBox())!;
      const menu = (await row.locator('.table-act .row-menu-trigger').boundingBox())!;
      expect(menu.x - (accept.x + accept.width)).toBeGreaterThanOrEqual(4);
      for (const cell of [tick, accept, menu]) {
        expect(cell.x).toBeGreaterThanOrEqual(r.x);
        expect(cell.x + cell.width).toBeLessThanOrEqual(r.x + r.width + 0.5);
        expect(cell.y).toBeGreaterThanOrEqual(r.y - 0.5);
        expect(cell.y + cell.height).toBeLessThanOrEqual(r.y + r.height + 0.5);
      }
    });
  }

  it('ticks a row and accepts it from the bulk bar', async () => {
    await openTable(1240);
    const row = page.locator('.table-row').first();
    const id = (await row.getAttribute('data-row'))!;
    await row.locator('input[type="checkbox"]').check();
    await page.locator('.table-bulk .button.primary').click();
    for (let i = 0; i < 100; i++) {
      if (sql(session.home.data, `SELECT status FROM memories WHERE id = '${id}';`).trim() === 'reviewed') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(sql(session.home.data, `SELECT status FROM memories WHERE id = '${id}';`).trim()).toBe('reviewed');
  });

  // A heavy user who accepts a few ideas and opens the table: the inbox's reload (4.6 MB on a large store) was
  // still read into the page and parsed after the inbox had gone, and the table waited behind it.
  it('drops the inbox read still under way when the table is opened, and the table comes', async () => {
    await openTable(1240);
    let hold!: () => void;
    const held = new Promise<void>((resolve) => (hold = resolve));
    await page.route('**/invoke/inbox', async (route) => {
      await held;
      await route.continue().catch(() => {});
    });
    const asked = page.waitForRequest((request) => request.url().includes('/invoke/inbox'));
    const failed = page.waitForEvent('requestfailed', {
      predicate: (request) => request.url().includes('/invoke/inbox'),
      timeout: 10_000,
    });
    try {
      await nav(page, 'inbox').click();
      await asked;
      await page.locator('[data-screen="inbox"]').waitFor();
      await nav(page, 'map').click();
      await page.locator('.table-row').first().waitFor();
      expect((await failed).failure()?.errorText).toContain('ABORTED');
    } finally {
      hold();
      await page.unroute('**/invoke/inbox');
    }
  });

  // The inbox's read starts as the button goes down on "To review", before the click that comes with the release; a
  // press released elsewhere opens nothing and must not leave its read to be brought into the page.
  it('starts the inbox read at the press: the click shows it without a second read, a press released elsewhere drops it', async () => {
    // A fresh page, whose change poll starts from the store as it stands: the accept of an earlier test would
    // otherwise reach the poll in the middle of the presses, and the reload it brings reads the inbox once more.
    await page.reload();
    await page.locator('.sidebar').waitFor();
    await openTable(1240);
    const reads: string[] = [];
    const count = (request: { url(): string }) => void (request.url().includes('/invoke/inbox') && reads.push(request.url()));
    page.on('request', count);
    let hold!: () => void;
    const held = new Promise<void>((resolve) => (hold = resolve));
    await page.route('**/invoke/inbox', async (route) => {
      await held;
      await route.continue().catch(() => {});
    });
    try {
      const item = await nav(page, 'inbox').boundingBox();
      if (!item) throw new Error('no box for the inbox item');
      await page.mouse.move(item.x + item.width / 2, item.y + item.height / 2);
      const failed = page.waitForEvent('requestfailed', {
        predicate: (request) => request.url().includes('/invoke/inbox'),
        timeout: 10_000,
      });
      await page.mouse.down();
      await expect.poll(() => reads.length).toBe(1);
      await page.mouse.move(item.x + item.width / 2, item.y + item.height * 4);
      await page.mouse.up();
      expect((await failed).failure()?.errorText).toContain('ABORTED');
      expect(await page.locator('[data-screen="inbox"]').count()).toBe(0);

      await page.mouse.move(item.x + item.width / 2, item.y + item.height / 2);
      await page.mouse.down();
      await expect.poll(() => reads.length).toBe(2);
      expect(await page.locator('[data-screen="inbox"]').count()).toBe(0);
      await page.mouse.up();
      hold();
      await page.locator('[data-screen="inbox"] .review-card').first().waitFor();
      await page.waitForTimeout(300);
      expect(reads.length).toBe(2);
    } finally {
      hold();
      page.off('request', count);
      await page.unroute('**/invoke/inbox');
    }
  });

  it('cuts a 120-character project name in its section head and keeps the counts and menu in the row', async () => {
    await openTable(1024);
    const head = page.locator('.table-section-head', { has: page.locator('.table-section-text', { hasText: 'long-x' }) });
    const name = head.locator('.table-section-text');
    // The sections are a windowed list: scroll over the rows until the long project's head is drawn.
    await page.mouse.move(620, 500);
    for (let i = 0; i < 20 && (await head.count()) === 0; i++) await page.mouse.wheel(0, -5000);
    for (let i = 0; i < 80 && (await head.count()) === 0; i++) await page.mouse.wheel(0, 600);
    await name.scrollIntoViewIfNeeded();
    await screenshot(page, 'lists-table-long-head');
    const h = (await head.boundingBox())!;
    expect(h.height).toBeLessThanOrEqual(48);
    expect(await name.evaluate((e) => [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow])).toEqual([true, 'ellipsis']);
    expect(await head.locator('.table-section-name').getAttribute('title')).toBe(LONG);
    const menu = (await head.locator('.row-menu-trigger').boundingBox())!;
    expect(menu.x + menu.width).toBeLessThanOrEqual(h.x + h.width + 0.5);
  });
});
