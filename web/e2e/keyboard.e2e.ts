// The page driven by the keyboard alone, and the page when the program stops answering. No pointer touches the
// page in the keyboard journeys: a listener counts every pointer press, and each journey ends by checking that
// there was none. Focus is placed with focus() where a journey starts (the way a user arrives there by Tab).

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { writeClaudeTree } from './claudeFixture';
import { nav, openSession, toast, type Session } from './fixture';
import { launchBrowser, openPage, scratchHome, screenshot, startBridge } from './harness';

let s: Session;
let web: number;
let api: number;
let shared: string;

const idea = (name: string) => ({ name, description: `${name}.`, body: `${name}, written down.`, type: 'project', scope: 'project' });

beforeAll(async () => {
  s = await openSession(writeClaudeTree);
  const overview = (await s.bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  web = overview.projects.find((p) => p.name === 'web')!.id;
  api = overview.projects.find((p) => p.name === 'api')!.id;
  shared = ((await s.bridge.call('create_memory', { projectId: web, edit: idea('Keep the build green') })) as { id: string }).id;
  await s.bridge.call('create_memory', { projectId: api, edit: idea('Health checks answer fast') });
  await s.page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
  await countPointers(s.page);
});

afterAll(async () => {
  await s?.close();
});

/** Counts pointer presses from now on, across reloads. */
async function countPointers(page: Page, ready = '.sidebar'): Promise<void> {
  await page.addInitScript(() => {
    (window as unknown as { pointerPresses: number }).pointerPresses = 0;
    for (const type of ['pointerdown', 'mousedown']) {
      window.addEventListener(type, () => (window as unknown as { pointerPresses: number }).pointerPresses++, true);
    }
  });
  await page.reload();
  await page.locator(ready).waitFor();
}

const pointerPresses = (page: Page) => page.evaluate(() => (window as unknown as { pointerPresses: number }).pointerPresses);
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return {
      text: element?.textContent?.trim() ?? '',
      role: element?.getAttribute('role') ?? '',
      inMenu: !!element?.closest('[role="menu"]'),
      inDialog: !!element?.closest('[role="dialog"]'),
      tag: element?.tagName ?? '',
    };
  });

/** Presses Tab until the focused control's text is `text`; fails when it is not reached within `limit` presses. */
async function tabTo(page: Page, text: string, limit = 20): Promise<void> {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if ((await focused(page)).text === text) return;
  }
  throw new Error(`Tab never reached “${text}”; the focus is on “${(await focused(page)).text}”`);
}

/** Opens the focused menu trigger with Enter and waits until the menu has taken the focus. */
async function openMenu(page: Page): Promise<void> {
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !!document.activeElement?.closest('[role="menu"]'));
}

/** Presses ArrowDown until the focused menu entry's text starts with `text`. */
async function arrowTo(page: Page, text: string, limit = 12): Promise<void> {
  for (let i = 0; i < limit; i++) {
    if ((await focused(page)).text.startsWith(text)) return;
    await page.keyboard.press('ArrowDown');
  }
  throw new Error(`the arrows never reached “${text}”`);
}

describe('keyboard journeys', () => {
  it('shares an idea from its row menu: the menu takes the focus, moves with the arrows and gives it back', async () => {
    // The menu opened at the page's end with the focus left on its trigger, and the arrows did nothing.
    const page = s.page;
    await page.locator(`[data-row="${shared}"]`).waitFor();
    const trigger = page.locator(`[data-row="${shared}"] .row-menu-trigger`).last();
    await trigger.focus();
    await openMenu(page);
    await expect.poll(() => focused(page)).toMatchObject({ role: 'menuitem', inMenu: true });
    await arrowTo(page, 'Share with…');
    await screenshot(page, 'keyboard-row-menu');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !!document.activeElement?.closest('[role="menu"] [data-project]'));
    await expect.poll(() => focused(page)).toMatchObject({ text: 'api', inMenu: true });
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    await expect.poll(async () => (await focused(page)).text).toBe('Share with 1');
    await page.keyboard.press('Enter');
    await toast(page, 'Shared “Keep the build green” with api');
    expect(await page.locator('[role="menu"]').count()).toBe(0);
    await expect.poll(() => trigger.evaluate((element) => element === document.activeElement)).toBe(true);

    await openMenu(page);
    await page.keyboard.press('Escape');
    expect(await page.locator('[role="menu"]').count()).toBe(0);
    await expect.poll(() => trigger.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await pointerPresses(page)).toBe(0);
  });

  it('keeps Tab inside the drawer and gives the focus back when it closes', async () => {
    const page = s.page;
    const name = page.locator(`[data-row="${shared}"] .table-idea-name`);
    await name.focus();
    await page.keyboard.press('Enter');
    await page.locator('.drawer .drawer-name').waitFor();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      expect((await focused(page)).inDialog, `after ${i + 1} presses`).toBe(true);
    }
    await page.keyboard.press('Escape');
    await page.locator('.drawer').waitFor({ state: 'detached' });
    await expect.poll(() => name.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await pointerPresses(page)).toBe(0);
  });

  it('removes a project through its dialog: the dialog holds the focus, then gives it back', async () => {
    const page = s.page;
    const trigger = page.locator(`[data-section="p${api}"] .row-menu-trigger`).first();
    await trigger.focus();
    await openMenu(page);
    await page.keyboard.press('End');
    await expect.poll(async () => (await focused(page)).text).toBe('Remove');
    await page.keyboard.press('Enter');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await expect.poll(async () => (await focused(page)).text).toBe('Cancel');
    // Escape closes it and the focus is back on the menu's trigger.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => trigger.evaluate((element) => element === document.activeElement)).toBe(true);

    await openMenu(page);
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await dialog.locator('button.danger:not([disabled])').waitFor();
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      await expect.poll(async () => (await focused(page)).inDialog).toBe(true);
    }
    await expect.poll(() => focused(page)).toMatchObject({ text: 'Remove', inDialog: true });
    await page.keyboard.press('Shift+Tab');
    await expect.poll(() => focused(page)).toMatchObject({ text: 'Cancel', inDialog: true });
    await page.keyboard.press('Shift+Tab');
    await expect.poll(() => focused(page)).toMatchObject({ text: 'Remove', inDialog: true });
    await screenshot(page, 'keyboard-remove-dialog');
    await page.keyboard.press('Enter');
    await toast(page, 'Project removed');
    await page.locator(`[data-section="p${api}"]`).waitFor({ state: 'detached' });
    expect(await pointerPresses(page)).toBe(0);
  });
});

describe('keyboard onboarding', () => {
  it('finishes the onboarding with the keyboard: each step takes the focus, the choices move with the arrows', async () => {
    // Each step dropped the focus, and the choice cards ignored the arrows.
    const home = scratchHome();
    writeClaudeTree(home.claude);
    const bridge = await startBridge(home);
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser, bridge.url);
      await countPointers(page, '[data-screen="onboarding"]');
      const title = () => page.locator('.onboarding-title').textContent();
      const step = () => page.locator('[data-screen="onboarding"]').getAttribute('data-step');

      await expect.poll(async () => (await focused(page)).tag).toBe('H1');
      await tabTo(page, 'Get started');
      await page.keyboard.press('Enter');
      await page.locator('.onboarding-title', { hasText: 'Found' }).waitFor();
      await expect.poll(async () => (await focused(page)).tag).toBe('H1');
      await tabTo(page, 'Next');
      await page.keyboard.press('Enter');

      expect(await step()).toBe('ideas');
      await expect.poll(async () => (await focused(page)).text).toBe(await title());
      await page.keyboard.press('Tab');
      await expect.poll(() => focused(page)).toMatchObject({ role: 'radio' });
      await page.keyboard.press('ArrowDown');
      const chosen = page.locator('[role="radio"][aria-checked="true"]');
      await expect.poll(() => chosen.evaluate((element) => element === document.activeElement)).toBe(true);
      expect(await chosen.locator('.choice-title').textContent()).toContain('Only when I ask');
      await screenshot(page, 'keyboard-onboarding-choice');
      // A card that only has the focus does not look chosen: its border stays the plain one.
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowDown');
      await tabTo(page, 'Next');
      await page.keyboard.press('Enter');

      if ((await step()) === 'history') {
        await tabTo(page, 'Next');
        await page.keyboard.press('Enter');
      }
      await page.locator('[data-step="connect"]').waitFor();
      await expect.poll(async () => (await focused(page)).tag).toBe('H1');
      // Skipping the plugin finishes the onboarding.
      await tabTo(page, 'Skip for now');
      await page.keyboard.press('Enter');
      await page.locator('.sidebar').waitFor();
      expect(await pointerPresses(page)).toBe(0);
      expect(await bridge.call('onboarding_done')).toBe(true);
      const settings = (await bridge.call('get_settings')) as { auto_ideas: boolean };
      expect(settings.auto_ideas).toBe(false);
    } finally {
      await browser.close();
      bridge.stop();
      home.remove();
    }
  });
});

describe('the program stops answering', () => {
  it('says so in the page language on every screen, offers a retry, and recovers when the program answers', async () => {
    // With the program gone, open screens kept their data silently, others showed "TypeError: Failed to fetch"
    // in English inside the Spanish page, and toasts gave no retry.
    const page = s.page;
    const settings = (await s.bridge.call('get_settings')) as Record<string, unknown>;
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'es' } });
    await page.reload();
    await nav(page, 'ideas').click();
    await page.locator('[data-screen="ideas"]').waitFor();

    // Every call the page makes now fails as it does when the program has gone away.
    await page.route('**/invoke/**', (route) => route.abort('connectionrefused'));
    await page.locator('[data-note="offline"]').waitFor({ timeout: 6000 });
    expect(await page.locator('[data-note="offline"]').textContent()).toContain('Ahora mismo no puedo contactar con Cairnstone.');

    for (const view of ['inbox', 'global', 'usage', 'settings']) {
      await nav(page, view).click();
      const screen = page.locator(`[data-screen="${view}"]`);
      await screen.waitFor();
      await screen.locator('[role="alert"]', { hasText: 'Ahora mismo no puedo contactar con Cairnstone.' }).first().waitFor();
      await screenshot(page, `offline-${view}`);
    }
    const shown = await page.locator('body').innerText();
    expect(shown).not.toContain('TypeError');
    expect(shown).not.toContain('Failed to fetch');

    // An action that fails offers to try again.
    await nav(page, 'map').click();
    await page.route('**/invoke/**', (route) => route.abort('connectionrefused'));
    await nav(page, 'settings').click();
    await page.locator('[data-screen="settings"] .error-page button', { hasText: 'Reintentar' }).first().waitFor();

    await page.unroute('**/invoke/**');
    await toast(page, 'Cairnstone vuelve a responder.');
    await page.locator('[data-note="offline"]').waitFor({ state: 'detached' });
    await page.locator('[data-screen="settings"] [data-card="integration"]').waitFor();
    expect(await page.locator('[data-screen="settings"] .error-page').count()).toBe(0);
    await nav(page, 'ideas').click();
    await page.locator('[data-screen="ideas"]').waitFor();
    expect(await page.locator('[data-screen="ideas"] [role="alert"]').count()).toBe(0);
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'auto' } });
    expect(s.problems.filter((p) => !p.includes('ERR_CONNECTION_REFUSED') && !p.includes('Failed to load resource'))).toEqual([]);
  });

  it('offers Try again on a failed action, and the retry does the action', async () => {
    const page = s.page;
    await page.reload();
    await page.locator(`[data-row="${shared}"]`).waitFor();
    await page.route('**/invoke/make_global', (route) => route.abort('connectionrefused'));
    const trigger = page.locator(`[data-row="${shared}"] .row-menu-trigger`).last();
    await trigger.focus();
    await openMenu(page);
    await arrowTo(page, 'Make global');
    await page.keyboard.press('Enter');
    const failed = page.locator('.toast[role="status"]', { hasText: "Can't reach Cairnstone right now." });
    await failed.waitFor();
    await page.unroute('**/invoke/make_global');
    await failed.locator('button', { hasText: 'Try again' }).press('Enter');
    await toast(page, 'The idea is now global');
    const detail = (await s.bridge.call('memory_detail', { id: shared })) as { memory: { scope: string } };
    expect(detail.memory.scope).toBe('global');
  });
});
