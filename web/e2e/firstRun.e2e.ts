// The first start against the real commands: the onboarding imports a fixture Claude Code folder, asks how
// ideas are saved and what to do with past chats, shows the plugin install's real answer and hands over to the
// tour, which walks every step over the live map. Run in English and in Spanish, with screenshots of every
// onboarding step and of tour steps in the light and the dark scheme.

import { chmodSync, copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { makeTranslator, type Lang } from '../src/i18n/translate';
import { BRIDGE, launchBrowser, scratchHome, screenshot as shot, startBridge, type Bridge } from './harness';
import { writeMemory } from './claudeFixture';
import { openSession, watchPage, type Session } from './fixture';
import { chatId, seedIdeas, writeClaudeTree, type FixtureProject } from './mapFixture';

const work = '/srv/cairnstone-first-run';
const projects: FixtureProject[] = [
  {
    name: 'atlas',
    chats: [
      { id: chatId(), title: 'Fix the login form', ago: 30, accepted: 0 },
      { id: chatId(), title: 'Write the release notes', ago: 90, accepted: 0 },
    ],
  },
  { name: 'beacon', chats: [{ id: chatId(), title: 'Tune the search ranking', ago: 200, accepted: 0 }] },
];
const fixtureMemories = 3;

function fillTree(claude: string): void {
  writeClaudeTree(claude, work, projects);
  writeMemory(claude, `${work}/atlas`, 'testing.md', 'Run the tests first', 'feedback', 'Always run the suite before a commit.');
  writeMemory(claude, `${work}/atlas`, 'deploy.md', 'Deploys go through staging', 'project', 'Staging first, then production.');
  writeMemory(claude, `${work}/beacon`, 'ranking.md', 'Ranking weights live in config', 'reference', 'See config/ranking.toml.');
}

/** The suite's own PATH without a `claude` on it: the install must fail for a reason the program names. */
const PATH_WITHOUT_CLAUDE = '/usr/bin:/bin';

async function newPage(browser: Browser, url: string, lang: Lang): Promise<{ page: Page; problems: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: lang === 'es' ? 'es-ES' : 'en-US' });
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => console.error(`CSP violation: ${event.violatedDirective}`));
  });
  await page.goto(url);
  return { page, problems };
}

/** A screenshot in the light scheme and one in the dark. */
async function shots(page: Page, name: string): Promise<void> {
  await shot(page, name);
  await page.emulateMedia({ colorScheme: 'dark' });
  await shot(page, `${name}-dark`);
  await page.emulateMedia({ colorScheme: 'light' });
}

const onboardingStep = (page: Page, step: string) => page.locator(`[data-screen="onboarding"][data-step="${step}"]`).waitFor();
const primary = (page: Page) => page.locator('.onboarding-buttons .button.primary').click();
const tourCard = (page: Page) => page.locator('.tour-card:not(.waiting)');

/** Waits until the tour shows this step's card (after its target was found or the wait ended). */
async function tourAt(page: Page, step: string): Promise<void> {
  await page.locator(`.tour[data-step="${step}"] .tour-card:not(.waiting)`).waitFor();
}

async function box(page: Page, selector: string) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} has no box`);
  return b;
}

/** The chat under the hole's centre: the page element there, the tour's layer letting presses through. */
const chatUnderHole = (page: Page) =>
  page.evaluate(() => {
    const hole = document.querySelector('.tour-hole')!.getBoundingClientRect();
    const at = document.elementsFromPoint(hole.left + hole.width / 2, hole.top + hole.height / 2);
    return at.map((e) => e.closest('[data-tour="chat"]')).find((e) => e)?.getAttribute('data-chat') ?? null;
  });

for (const lang of ['en', 'es'] as const) {
  describe(`the first run (${lang})`, () => {
    const t = makeTranslator(lang, false);
    const home = scratchHome();
    let bridge: Bridge;
    let browser: Browser;
    let page: Page;
    let problems: string[];

    beforeAll(async () => {
      fillTree(home.claude);
      bridge = await startBridge(home, { PATH: PATH_WITHOUT_CLAUDE });
      browser = await launchBrowser();
      ({ page, problems } = await newPage(browser, bridge.url, lang));
    });

    afterAll(async () => {
      await browser?.close();
      bridge?.stop();
      home.remove();
    });

    it('imports, saves the choices, queues the picked chats and lets the failed install be skipped', async () => {
      await onboardingStep(page, 'welcome');
      expect(await page.locator('.sidebar').count()).toBe(0);
      expect(await page.locator('.onboarding-mark.lit').count()).toBe(1);
      await shots(page, `first-run-1-welcome-${lang}`);

      await primary(page);
      await page.locator('[data-step="scan"] .onboarding-body').waitFor();
      const overview = (await bridge.call('overview')) as { projects: unknown[]; memories: number };
      expect(overview.projects).toHaveLength(projects.length);
      expect(overview.memories).toBe(fixtureMemories);
      expect(await page.locator('h1').textContent()).toBe(
        t('onboarding.found', { projects: projects.length, memories: fixtureMemories }),
      );
      await shots(page, `first-run-2-scan-${lang}`);

      await primary(page);
      await onboardingStep(page, 'ideas');
      await shots(page, `first-run-3-ideas-${lang}`);

      // Every imported chat is still without ideas.
      const map = (await bridge.call('cairn_map', { filter: { days: null, include_empty: false } })) as { pending: number };
      expect(map.pending).toBe(3);
      await primary(page);
      await onboardingStep(page, 'history');
      expect(await page.locator('h1').textContent()).toBe(t('onboarding.history', { n: 3 }));
      await shots(page, `first-run-4-history-${lang}`);

      await page.locator('[role="radio"]', { hasText: t('history.pick') }).click();
      const before = Date.now();
      await primary(page);
      await onboardingStep(page, 'pick');
      await page.locator('.pick-list input').nth(2).waitFor();
      // Three chats, none queued: all three come ticked.
      expect(await page.locator('.pick-list input:checked').count()).toBe(3);
      expect(await page.locator('.onboarding-buttons .button.primary').textContent()).toBe(t('pick.confirm', { n: 3 }));
      await shots(page, `first-run-5-pick-${lang}`);

      // Starting fresh from now, and no catching up.
      const settings = (await bridge.call('get_settings')) as { auto_ideas: boolean; catch_up_ideas: boolean; ideas_since: string | null };
      expect(settings.auto_ideas).toBe(true);
      expect(settings.catch_up_ideas).toBe(false);
      expect(Date.parse(settings.ideas_since ?? '')).toBeGreaterThanOrEqual(before - 60_000);

      await page.locator('.pick-list input').nth(1).uncheck();
      await primary(page);
      await onboardingStep(page, 'connect');
      const recent = (await bridge.call('recent_chats', { limit: 12 })) as Array<{ id: string; asked: boolean }>;
      const ordered = projects.flatMap((p) => p.chats).map((c) => c.id);
      expect(recent.filter((c) => c.asked).map((c) => c.id).sort()).toEqual([ordered[0], ordered[2]].sort());
      expect(await page.locator('.onboarding-check input').isChecked()).toBe(true);
      await shots(page, `first-run-6-connect-${lang}`);

      // The install answers with the program's own error; nothing pretends it worked.
      await page.locator('[data-action="install"]').click();
      const callout = page.locator('[data-step="connect"] [role="alert"] .selectable');
      await callout.waitFor();
      const error = (await callout.textContent()) ?? '';
      expect(error).not.toBe('');
      expect(error).toBe('Claude Code was not found on this PC');
      expect(await page.locator('[data-screen="onboarding"]').getAttribute('data-step')).toBe('connect');
      await shots(page, `first-run-7-install-failed-${lang}`);
      expect(await bridge.call('onboarding_done')).toBe(false);

      await page.locator('[data-action="skip"]').click();
      await page.locator('.sidebar').waitFor();
      expect(await page.locator('[data-screen="onboarding"]').count()).toBe(0);
      expect(await bridge.call('onboarding_done')).toBe(true);
      expect(problems).toEqual([]);
    });

    it('walks the tour over the live map to its end', async () => {
      // The map draws chats that have ideas; Claude Code's side writes them while the tour is open.
      const ids = new Map(((await bridge.call('overview')) as { projects: Array<{ id: number; name: string }> }).projects.map((p) => [p.name, p.id]));
      await seedIdeas(bridge, home.data, ids.get('atlas')!, { ...projects[0].chats[0], accepted: 2 });
      await seedIdeas(bridge, home.data, ids.get('beacon')!, { ...projects[1].chats[0], accepted: 1, proposed: 1 });
      await page.locator('[data-tour="chat"]').nth(1).waitFor();
      await tourAt(page, 'welcome');
      // No target: the card sits in the window's middle over a dimmed page.
      const card = await box(page, '.tour-card');
      expect(Math.abs(card.x + card.width / 2 - 620)).toBeLessThan(2);
      expect(Math.round(card.width)).toBe(304);
      expect(await page.locator('.tour-dim').count()).toBe(1);
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-action'))).toBe('next');
      await page.locator('[data-project-tag]').nth(1).waitFor();
      await shots(page, `tour-01-welcome-${lang}`);

      await page.locator('.tour-card [data-action="next"]').click();
      await tourAt(page, 'projects');
      expect(await page.locator('.tour-hole').count()).toBe(1);

      await page.keyboard.press('ArrowRight');
      await tourAt(page, 'chats');
      // The hole follows the chat's dot as the map settles: wait until it rests on one of the ordered chats.
      let chat: string | null = null;
      await expect
        .poll(async () => {
          chat = await chatUnderHole(page);
          return chat !== null && ordered().includes(chat);
        }, { timeout: 5000 })
        .toBe(true);
      await shots(page, `tour-03-chats-${lang}`);

      // The panel steps open the chat the chats step showed, and keep it.
      for (const step of ['ideas', 'create', 'share']) {
        await page.keyboard.press('ArrowRight');
        await tourAt(page, step);
        await page.locator(`[data-chat-panel="${chat}"]`).waitFor();
        expect(await page.locator('.tour-hole').count()).toBe(1);
        if (step === 'ideas') await shots(page, `tour-04-ideas-${lang}`);
      }
      await page.keyboard.press('ArrowLeft');
      await tourAt(page, 'create');
      await page.locator('.mode-switch [role="radio"]', { hasText: t('ideas.ask') }).click();
      await expect.poll(async () => ((await bridge.call('get_settings')) as { auto_ideas: boolean }).auto_ideas).toBe(false);
      expect(await page.locator('.mode-switch [aria-checked="true"]').textContent()).toBe(t('ideas.ask'));
      await shots(page, `tour-05-create-${lang}`);
      await page.keyboard.press('ArrowRight');
      await tourAt(page, 'share');

      // Leaving the panel steps closes the chat the tour opened.
      await page.keyboard.press('ArrowRight');
      await tourAt(page, 'connect');
      await page.locator('[data-chat-panel]').waitFor({ state: 'detached' });

      await page.keyboard.press('ArrowRight');
      await tourAt(page, 'table');
      await page.keyboard.press('ArrowRight');
      await tourAt(page, 'review');
      // A sidebar target: the card stands to its right.
      const item = await box(page, '[data-tour="nav-inbox"]');
      const beside = await box(page, '.tour-card');
      expect(beside.x).toBeGreaterThan(item.x + item.width);
      await shots(page, `tour-09-review-${lang}`);

      for (const step of ['global', 'search', 'settings', 'done']) {
        await page.keyboard.press('ArrowRight');
        await tourAt(page, step);
      }
      expect(await tourCard(page).locator('[data-action="skip"]').count()).toBe(0);
      expect(await tourCard(page).locator('[data-action="next"]').textContent()).toBe(t('tour.finish'));
      expect(await tourCard(page).locator('.tour-count span').first().textContent()).toBe(t('tour.count', { n: 13, total: 13 }));
      await shots(page, `tour-13-done-${lang}`);
      expect(await bridge.call('tour_done')).toBe(false);
      await page.keyboard.press('ArrowRight');
      await page.locator('.tour').waitFor({ state: 'detached' });
      await expect.poll(() => bridge.call('tour_done')).toBe(true);

      // The next start opens on the map, past the onboarding and the tour.
      await page.reload();
      await page.locator('.sidebar').waitFor();
      expect(await page.locator('.frame').getAttribute('data-view')).toBe('map');
      expect(await page.locator('[data-screen="onboarding"]').count()).toBe(0);
      await page.waitForTimeout(300);
      expect(await page.locator('.tour').count()).toBe(0);
      expect(problems).toEqual([]);
    });
  });
}

function ordered(): string[] {
  return projects.flatMap((p) => p.chats).map((c) => c.id);
}

describe('the tour over other pages', () => {
  let session: Session;
  afterAll(async () => session?.close());

  it('switches the table to the map without storing the mode, and Escape closes it', async () => {
    session = await openSession(fillTree);
    const { page, bridge, problems } = session;
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await page.reload();
    await page.locator('[data-screen="map"][data-mode="table"]').waitFor();
    await page.locator('[data-tour="nav-settings"]').click();
    await page.locator('[data-card="tour"] button').click();
    await tourAt(page, 'welcome');
    await page.locator('[data-screen="map"][data-mode="map"]').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('cairnstone.map.mode'))).toBe('table');
    await page.keyboard.press('Escape');
    await page.locator('.tour').waitFor({ state: 'detached' });
    expect(await bridge.call('tour_done')).toBe(true);
    expect(await page.locator('.frame').getAttribute('data-view')).toBe('map');
    expect(problems).toEqual([]);
  });

  it('says so on an empty map once the wait is over, with the card centred', async () => {
    const home = scratchHome();
    const bridge = await startBridge(home);
    const browser = await launchBrowser();
    try {
      await bridge.call('finish_onboarding');
      const { page, problems } = await newPage(browser, bridge.url, 'en');
      await tourAt(page, 'welcome');
      await page.locator('.map-empty').waitFor();
      const pressed = Date.now();
      await page.keyboard.press('ArrowRight');
      await page.locator('.tour[data-step="projects"] .tour-empty').waitFor();
      // The card waits for a target that never comes: at least the 900 ms wait passes first.
      expect(Date.now() - pressed).toBeGreaterThanOrEqual(850);
      expect(await page.locator('.tour-empty').textContent()).toBe(makeTranslator('en', false)('tour.empty'));
      const card = await box(page, '.tour-card');
      expect(Math.abs(card.x + card.width / 2 - 620)).toBeLessThan(2);
      expect(Math.abs(card.y + card.height / 2 - 410)).toBeLessThan(2);
      await shot(page, 'tour-02-empty-en');
      expect(problems).toEqual([]);
    } finally {
      await browser.close();
      bridge.stop();
      home.remove();
    }
  });
});

// A real install into a scratch Claude Code profile, with Claude Code's own command-line program.
const here = dirname(fileURLToPath(import.meta.url));
const claudeBin = process.env.CAIRN_CLAUDE_CODE ?? resolve(here, '..', '..', 'tests', 'claude-code', 'node_modules', '.bin', 'claude');

describe('the first run with Claude Code installed', () => {
  const home = scratchHome();
  let bridge: Bridge;

  beforeAll(async () => {
    fillTree(home.claude);
    // The plugin bundle carries the sibling executable found beside the program: a copy of the bridge runs
    // from a folder that holds a stub of it.
    const bin = join(home.data, '..', 'bin');
    mkdirSync(bin, { recursive: true });
    copyFileSync(BRIDGE, join(bin, 'cairnstone-bridge'));
    chmodSync(join(bin, 'cairnstone-bridge'), 0o755);
    writeFileSync(join(bin, 'cairnstone'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    bridge = await startBridge(
      home,
      { PATH: `${dirname(claudeBin)}:${process.env.PATH ?? ''}`, HOME: join(home.claude, '..') },
      join(bin, 'cairnstone-bridge'),
    );
    // Claude Code comes from tests/claude-code (scripts/install-deps.sh): a missing program is a failure,
    // never a skip.
    expect(existsSync(claudeBin), `${claudeBin} is missing`).toBe(true);
  });
  afterAll(() => {
    bridge?.stop();
    home.remove();
  });

  it('installs the plugin and hands its status to the frame', async () => {
    const browser = await launchBrowser();
    try {
      const { page, problems } = await newPage(browser, bridge.url, 'en');
      await onboardingStep(page, 'welcome');
      await primary(page);
      await page.locator('[data-step="scan"] .onboarding-body').waitFor();
      await primary(page);
      await onboardingStep(page, 'ideas');
      await page.locator('[role="radio"]').nth(1).click();
      await primary(page);
      await onboardingStep(page, 'history');
      await primary(page);
      await onboardingStep(page, 'connect');
      await page.locator('[data-action="install"]').click();
      await onboardingStep(page, 'done');
      const status = (await bridge.call('integration_status')) as { installed: boolean; tools_allowed: boolean };
      expect(status.installed).toBe(true);
      expect(status.tools_allowed).toBe(true);
      expect(await page.locator('.onboarding-body').textContent()).toBe(makeTranslator('en', false)('onboarding.doneBodyAsk'));
      await shots(page, 'first-run-8-done-en');
      await primary(page);
      await page.locator('.sidebar').waitFor();
      expect(await bridge.call('onboarding_done')).toBe(true);
      expect(problems).toEqual([]);
    } finally {
      await browser.close();
    }
  });
});
