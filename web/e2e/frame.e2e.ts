import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openPage, scratchHome, screenshot, startBridge, type Bridge } from './harness';

const home = scratchHome();
const bridge: Bridge = await startBridge(home);
let browser: Browser;
let page: Page;
let errors: string[];

beforeAll(async () => {
  browser = await launchBrowser();
  ({ page, errors } = await openPage(browser, bridge.url));
});

afterAll(async () => {
  await browser?.close();
  bridge?.stop();
  home?.remove();
});

const nav = (view: string) => page.locator(`[data-tour="nav-${view}"]`);

describe('the page against the real commands', () => {
  it('shows only the onboarding on a fresh database', async () => {
    await page.locator('[data-screen="onboarding"]').waitFor();
    expect(await page.locator('.sidebar').count()).toBe(0);
    expect(await page.title()).toBe('Cairnstone');
    await screenshot(page, 'onboarding');
  });

  it('records the onboarding and the tour', async () => {
    await bridge.call('finish_onboarding');
    await bridge.call('finish_tour');
    await page.reload();
    await page.locator('.sidebar').waitFor();
  });

  it('shows the frame with the map and the counts', async () => {
    await page.locator('.sidebar').waitFor();
    expect(await page.locator('.frame').getAttribute('data-view')).toBe('map');
    expect(await nav('map').getAttribute('class')).toContain('active');
    expect(await nav('global').locator('.count').textContent()).toBe('0');
    // This program is not on a Mac: Ctrl shortcuts and the system's own title bar.
    expect(await nav('ideas').locator('.keycap').textContent()).toBe('Ctrl K');
    expect(await page.evaluate(() => document.documentElement.classList.contains('windows'))).toBe(true);
  });

  const views: Array<[view: string, label: string]> = [
    ['map', 'Map'],
    ['ideas', 'Ideas'],
    ['inbox', 'To review'],
    ['global', 'Global memory'],
    ['usage', 'Usage'],
    ['settings', 'Settings'],
  ];
  for (const [view, label] of views) {
    it(`goes to ${view} from the sidebar`, async () => {
      await nav(view).click();
      expect(await page.locator('.frame').getAttribute('data-view')).toBe(view);
      expect(await page.locator(`[data-screen="${view}"]`).count()).toBe(1);
      expect(await nav(view).getAttribute('aria-current')).toBe('page');
      expect(await nav(view).locator('.nav-label').textContent()).toBe(label);
      await screenshot(page, `view-${view}`);
    });
  }

  it('opens the ideas page with Ctrl+K from anywhere', async () => {
    await nav('usage').click();
    await page.keyboard.press('Control+k');
    expect(await page.locator('.frame').getAttribute('data-view')).toBe('ideas');
  });

  it('shows a toast for an event of the program', async () => {
    await bridge.emit('plugin-updated', {
      claude_path: '/usr/bin/claude',
      claude_version: '2.0.0',
      installed: true,
      enabled: true,
      plugin_version: '0.6.10',
      app_version: '0.6.10',
      update_available: false,
      tools_allowed: true,
      settings_path: '/home/u/.claude/settings.json',
    });
    const toast = page.locator('.toast[role="status"]');
    await toast.waitFor();
    expect(await toast.locator('.toast-text').textContent()).toBe('Claude Code plugin updated to 0.6.10');
    await screenshot(page, 'toast');
  });

  it('reloads its counts when another process changes the database', async () => {
    await nav('map').click();
    // The first answer of the marker only records where the page stands: let it come before the change.
    await page.waitForResponse((response) => response.url().includes('/invoke/change_marker'));
    const other = await startBridge(home);
    try {
      await other.call('create_memory', {
        projectId: null,
        edit: {
          name: 'Prefer the WAL journal',
          description: 'Several processes share the database',
          body: 'Every connection opens it in WAL mode.',
          type: 'feedback',
          scope: 'global',
        },
      });
    } finally {
      other.stop();
    }
    // The page polls the change marker; no reload, no click.
    await page.locator('[data-tour="nav-global"] .count', { hasText: '1' }).waitFor({ timeout: 15_000 });
    await screenshot(page, 'after-change-by-another-process');
  });

  it('follows the language setting: Spanish, then English', async () => {
    const settings = (await bridge.call('get_settings')) as Record<string, unknown>;
    await bridge.call('save_settings', { settings: { ...settings, language: 'es' } });
    await page.reload();
    await nav('settings').locator('.nav-label', { hasText: 'Ajustes' }).waitFor();
    expect(await nav('inbox').locator('.nav-label').textContent()).toBe('Por revisar');
    await screenshot(page, 'view-map-es');
    await bridge.call('save_settings', { settings: { ...settings, language: 'en' } });
    await page.reload();
    await nav('settings').locator('.nav-label', { hasText: 'Settings' }).waitFor();
    await screenshot(page, 'view-map-en');
  });

  it('raised no script error on the way', () => {
    expect(errors).toEqual([]);
  });
});
