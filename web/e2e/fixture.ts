// A small Claude Code folder written by the browser suites: transcripts (with token usage) and memory files,
// laid out as Claude Code lays them out, for the program's real import and usage scan to read. Also the
// watcher that fails a suite on a script error, a console error or a content-security-policy violation.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, OUTPUT, openPage, startBridge, scratchHome, type Bridge } from './harness';

/** Claude Code's folder name for a working directory: every character but an ASCII letter or digit is "-". */
export function folderName(cwd: string): string {
  return cwd.replace(/[^A-Za-z0-9]/g, '-');
}

export interface Turn {
  at: string;
  prompt: string;
  output: number;
  input: number;
  cacheRead?: number;
}

export function writeChat(claude: string, cwd: string, id: string, title: string, turns: Turn[]): void {
  const folder = join(claude, 'projects', folderName(cwd));
  mkdirSync(folder, { recursive: true });
  const lines: unknown[] = [];
  turns.forEach((turn, i) => {
    const base = { isSidechain: false, sessionId: id, cwd, timestamp: turn.at };
    lines.push({ ...base, type: 'user', message: { role: 'user', content: turn.prompt } });
    lines.push({
      ...base,
      type: 'assistant',
      message: {
        id: `msg_${id}_${i}`,
        role: 'assistant',
        model: 'claude-sonnet-4-5',
        content: [{ type: 'text', text: 'Done.' }],
        usage: { input_tokens: turn.input, output_tokens: turn.output, cache_creation_input_tokens: 0, cache_read_input_tokens: turn.cacheRead ?? 0 },
      },
    });
  });
  lines.push({ type: 'custom-title', customTitle: title, sessionId: id });
  writeFileSync(join(folder, `${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

export function writeMemory(claude: string, cwd: string, file: string, name: string, type: string, body: string): void {
  const folder = join(claude, 'projects', folderName(cwd), 'memory');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, file), `---\nname: ${name}\ndescription: ${name}\ntype: ${type}\n---\n\n${body}\n`);
}

/** Noon UTC of the day `n` days before today: inside every period and the same local day here. */
export function daysAgo(n: number): string {
  const d = new Date();
  d.setUTCHours(12, 0, 0, 0);
  d.setUTCDate(d.getUTCDate() - n);
  return d.toISOString().replace('.000Z', 'Z');
}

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

/** A bridge on a scratch data folder over the given tree, already imported, onboarded and past the tour. */
export async function openSession(fill: (claude: string) => void): Promise<Session> {
  const home = scratchHome();
  fill(home.claude);
  const bridge = await startBridge(home);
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

/** A screenshot with every animation run to its end, so a dialog is caught opened, not fading in. */
export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, `${name}.png`), animations: 'disabled' });
}
