// A browser-suite session: a bridge over a scratch Claude Code folder, already imported and onboarded, and the
// page in Chromium with the watcher that fails a suite on a script error, a console error or a
// content-security-policy violation. Also the small helpers the suites share to drive the page.

import type { Page } from 'playwright-core';
import { launchBrowser, openPage, startBridge, scratchHome, type Bridge } from './harness';

/**
 * Collects what must fail a test. The bridge answers a refused command with status 422, which Chromium logs as
 * a failed resource; that is how the program says no, not a fault of the page, so it is let through.
 */
export function watchPage(page: Page): string[] {
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const url = message.location().url ?? '';
    // The browser asks the test server for a favicon on its own; the window's scheme is never asked.
    if (message.text().startsWith('Failed to load resource') && (url.includes('/invoke/') || url.endsWith('/favicon.ico'))) return;
    problems.push(`console error: ${message.text()} (${url})`);
  });
  return problems;
}

export interface Session {
  home: ReturnType<typeof scratchHome>;
  bridge: Bridge;
  page: Page;
  problems: string[];
  close: () => Promise<void>;
}

/**
 * A bridge on a scratch data folder over the given tree, already imported, onboarded and past the tour. `env`
 * adds to the bridge's environment (the cloud service's address, for one); `seed` writes into the data folder
 * before the bridge opens it.
 */
export async function openSession(
  fill: (claude: string) => void,
  env: Record<string, string> = {},
  seed?: (data: string) => void,
): Promise<Session> {
  const home = scratchHome();
  fill(home.claude);
  seed?.(home.data);
  const bridge = await startBridge(home, env);
  await bridge.call('refresh_import');
  await bridge.call('finish_onboarding');
  await bridge.call('finish_tour');
  const browser = await launchBrowser();
  const { page } = await openPage(browser, bridge.url);
  const problems = watchPage(page);
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => console.error(`CSP violation: ${event.violatedDirective}`));
  });
  await page.reload();
  await page.locator('.sidebar').waitFor();
  return {
    home,
    bridge,
    page,
    problems,
    close: async () => {
      await browser.close();
      bridge.stop();
      home.remove();
    },
  };
}

export const nav = (page: Page, view: string) => page.locator(`[data-tour="nav-${view}"]`);

/** Waits until the page shows a toast with this text. */
export async function toast(page: Page, text: string): Promise<void> {
  await page.locator('.toast[role="status"] .toast-text', { hasText: text }).waitFor();
}
