// What the browser suite needs around the page: a scratch data folder, the test bridge serving the page with
// the real commands, a second bridge on the same database when a test needs "another process", and Debian's
// Chromium (never a downloaded browser).

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');

export const BRIDGE = process.env.CAIRN_BRIDGE ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
export const OUTPUT = process.env.CAIRN_TEST_OUTPUT ?? join(repo, 'web', 'test-output');
/** The built page the bridge serves; without it the bridge serves the source tree's web/dist. */
const WEB_DIR = process.env.CAIRN_WEB_DIR;

export interface Bridge {
  url: string;
  /** Runs a command through the bridge; resolves with the answer, rejects with the error text. */
  call(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Sends one of the shell's events to the pages listening on this bridge. */
  emit(name: string, payload: unknown): Promise<void>;
  stop(): void;
}

/** A data folder and an empty Claude Code folder that only this suite uses. */
export function scratchHome(): { data: string; claude: string; remove: () => void } {
  const root = mkdtempSync(join(tmpdir(), 'cairn-e2e-'));
  const data = join(root, 'data');
  const claude = join(root, 'claude');
  mkdirSync(join(claude, 'projects'), { recursive: true });
  return { data, claude, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/**
 * `env` adds to or replaces the suite's environment for the bridge (a PATH without `claude`, for one);
 * `program` runs a copy of the bridge from another folder (one that holds a stub sibling executable).
 */
export async function startBridge(
  home: { data: string; claude: string },
  env: Record<string, string> = {},
  program: string = BRIDGE,
): Promise<Bridge> {
  const child: ChildProcess = spawn(program, WEB_DIR ? ['--web', WEB_DIR] : [], {
    env: { ...process.env, ...env, CAIRNSTONE_HOME: home.data, CLAUDE_CONFIG_DIR: home.claude },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const firstLine = await new Promise<string>((resolvePromise, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => resolvePromise(line.trim()));
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`cairnstone-bridge ended with ${code} before it was ready`)));
  });
  const url = new URL(firstLine);
  const token = url.searchParams.get('token') ?? '';
  return {
    url: firstLine,
    async call(name, args = {}) {
      const answer = await fetch(new URL(`/invoke/${name}`, url), {
        method: 'POST',
        headers: { 'X-Cairnstone-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const body: unknown = await answer.json();
      if (answer.status === 200) return body;
      throw typeof body === 'string' ? body : `status ${answer.status}`;
    },
    async emit(name, payload) {
      const answer = await fetch(new URL(`/emit/${name}`, url), {
        method: 'POST',
        headers: { 'X-Cairnstone-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
      if (answer.status !== 204) throw `status ${answer.status}`;
    },
    stop: () => {
      child.kill();
    },
  };
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}

/** A window of the program's size with an English browser, so "auto" reads as English. */
export async function openPage(browser: Browser, url: string): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US' });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  return { page, errors };
}

/** A screenshot with every animation run to its end, so a dialog is caught opened, not fading in. */
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, `${name}.png`), animations: 'disabled' });
}
