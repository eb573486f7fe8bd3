// The inbox, the idea drawer with the clip, and the ideas and global pages, in Debian's Chromium against the
// real commands: the program imports a small Claude Code folder, the test adds the ideas Claude would have
// proposed, and every check reads the program's state through the bridge as well as the page.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, type Bridge } from './harness';
import { CHATS, MEMORY_FILE, writeClaudeTree } from './claudeFixture';
import { openSession, type Session } from './fixture';
import { seedProposed, sql } from './seed';

let session: Session;
let home: Session['home'];
let bridge: Bridge;
let page: Page;
let errors: string[];
/** Every command the page sent, by name, in order. */
const sent: string[] = [];

interface Memory {
  id: string;
  name: string;
  scope: string;
  status: string;
  project_id: number | null;
}
interface Detail {
  memory: Memory;
  versions: unknown[];
}

const detail = async (id: string) => (await bridge.call('memory_detail', { id })) as Detail;

/** Polls the program until the idea reaches the status; bounded, and generous for a loaded machine. */
async function waitStatus(id: string, want: string): Promise<void> {
  let last = '';
  for (let i = 0; i < 100; i += 1) {
    last = (await detail(id)).memory.status;
    if (last === want) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${id} stayed ${last}, expected ${want}`);
}

let settings: Record<string, unknown>;
const projects = new Map<string, number>();
const edit = (name: string, description: string, extra: Record<string, unknown> = {}) => ({
  name,
  description,
  body: `${description}.`,
  type: 'feedback',
  scope: 'project',
  ...extra,
});

beforeAll(async () => {
  session = await openSession(writeClaudeTree);
  ({ home, bridge, page, problems: errors } = session);
  const overview = (await bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  for (const project of overview.projects) projects.set(project.name, project.id);
  const web = projects.get('web')!;
  const api = projects.get('api')!;
  // The same idea in two projects: a promote suggestion. The api one is used more and is kept by default.
  await bridge.call('create_memory', { projectId: web, edit: edit('Run migrations in a transaction', 'Schema changes take the write lock first') });
  const kept = (await bridge.call('create_memory', {
    projectId: api,
    edit: edit('Run migrations in a transaction', 'Schema changes take the write lock first'),
  })) as Memory;
  // Lookups are counted by the sibling executable when Claude Code reads an idea.
  sql(home.data, `UPDATE memories SET use_count = 3 WHERE id = '${kept.id}';`);
  await bridge.call('create_memory', {
    projectId: web,
    edit: edit('Keep the index warm', 'Rebuild the search index after migrations', { scope: 'topic', topic: 'storage' }),
  });
  await bridge.call('create_memory', {
    projectId: api,
    edit: edit('Rebuild the search index nightly', 'Stale entries pile up over a week'),
  });
  await bridge.call('create_memory', {
    projectId: null,
    edit: edit('Answer in plain English', 'Short sentences, no jargon', { scope: 'global', type: 'user' }),
  });
  seedProposed(home.data, [
    {
      id: 'm0000a01',
      name: 'Pin the compiler version',
      description: 'The flaky build came from a newer compiler',
      body: 'The flaky build came from a newer compiler.\n\nCI now installs the pinned toolchain before every run.',
      type: 'project',
      root: CHATS[0].cwd,
      chat: CHATS[0].id,
      createdAt: '2026-12-14T09:30:00Z',
    },
    {
      id: 'm0000b02',
      name: 'Profile before caching',
      description: 'Measure which query is slow first',
      body: '…',
      type: 'feedback',
      root: CHATS[1].cwd,
      chat: null,
      createdAt: '2026-12-14T09:20:00Z',
    },
    {
      id: 'm0000a03',
      name: 'Retry network steps once',
      description: 'Downloads in CI fail now and then',
      body: 'Wrap `npm ci` and the toolchain download in a single retry.\nLog the first failure.\nNever retry tests.\nKeep the retry count at one.',
      type: 'feedback',
      root: CHATS[0].cwd,
      chat: CHATS[0].id,
      createdAt: '2026-12-14T09:10:00Z',
    },
  ]);
  settings = (await bridge.call('get_settings')) as Record<string, unknown>;
  page.on('request', (request) => {
    const match = /\/invoke\/([a-z_]+)/.exec(request.url());
    if (match) sent.push(match[1]);
  });
  // The page opened before the ideas above were made: it starts again over them.
  await page.reload();
  await page.locator('.sidebar').waitFor();
});

afterAll(async () => {
  await session?.close();
});

const nav = (view: string) => page.locator(`[data-tour="nav-${view}"]`);
const cards = () => page.locator('.review-card');
const cardIds = () => cards().evaluateAll((list) => list.map((card) => card.getAttribute('data-memory')));
const toast = () => page.locator('.toast[role="status"]');
const drawer = () => page.locator('.drawer[role="dialog"]');
const count = (name: string) => sent.filter((command) => command === name).length;

/** Round trip through the page and the program, so that anything a key press sent has been sent. */
async function settle(): Promise<void> {
  await page.evaluate(() => window.__cairnstone!.invoke('change_marker', {}));
}

async function setLanguage(language: string): Promise<void> {
  await bridge.call('save_settings', { settings: { ...settings, language } });
  await page.reload();
  await page.locator('.sidebar').waitFor();
}

/** Screenshots of the screen as it stands, then in Spanish and in the dark scheme, back in English at the end. */
async function shots(name: string, reach: () => Promise<void>): Promise<void> {
  await screenshot(page, `${name}-en`);
  await setLanguage('es');
  await reach();
  await screenshot(page, `${name}-es`);
  await page.emulateMedia({ colorScheme: 'dark' });
  await screenshot(page, `${name}-dark`);
  await page.emulateMedia({ colorScheme: 'light' });
  await setLanguage('en');
  await reach();
}

async function openInbox(): Promise<void> {
  await nav('inbox').click();
  await page.locator('[data-screen="inbox"] .review-list').waitFor();
}

/** Opens an idea's drawer from the ideas page, by project. */
async function openIdea(project: string, name: string): Promise<void> {
  await nav('ideas').click();
  await page.locator('.tab', { hasText: /By project|Por proyecto/ }).click();
  await page.locator(`.filter-button[data-group="p:${projects.get(project)}"]`).click();
  await page.locator('.memory-row', { hasText: name }).first().click();
  await drawer().locator('.drawer-name', { hasText: name }).waitFor();
}

describe('the inbox', () => {
  it('lists the three proposed ideas of two projects, grouped by project and chat', async () => {
    await openInbox();
    expect(await cardIds()).toEqual(['m0000a01', 'm0000a03', 'm0000b02']);
    const heads = await page.locator('.review-group-head').allTextContents();
    expect(heads[0]).toContain(`web/${CHATS[0].title}`);
    expect(heads[1]).toContain('api/Without a chat');
    expect(await page.locator('.review-bar strong').textContent()).toBe('3 ideas to review');
    // The first paragraph repeats the description: only the rest shows. A body of "…" shows nothing.
    expect(await cards().nth(0).locator('.review-card-body').textContent()).toBe('CI now installs the pinned toolchain before every run.');
    expect(await cards().nth(2).locator('.review-card-body').count()).toBe(0);
    await cards().nth(1).locator('.link-button', { hasText: 'More' }).waitFor();
    await shots('inbox', openInbox);
  });

  it('accepts the third idea with J J A, and Undo proposes it again', async () => {
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    expect(await page.locator('.review-card.focused').getAttribute('data-memory')).toBe('m0000b02');
    await page.keyboard.press('a');
    await waitStatus('m0000b02', 'reviewed');
    await expect.poll(() => cards().count()).toBe(2);
    await toast().locator('.toast-text', { hasText: 'Idea accepted' }).waitFor();
    await toast().locator('.toast-action').click();
    await waitStatus('m0000b02', 'new');
    await expect.poll(() => cards().count()).toBe(3);
  });

  it('leaves the list alone while the drawer is open, and Escape closes the drawer', async () => {
    await page.keyboard.press('e');
    await drawer().waitFor();
    const archived = count('archive');
    const approved = count('approve');
    await page.keyboard.press('d');
    await page.keyboard.press('a');
    await settle();
    expect([count('archive'), count('approve')]).toEqual([archived, approved]);
    await page.keyboard.press('Escape');
    await drawer().waitFor({ state: 'detached' });
    for (const id of await cardIds()) expect((await detail(id!)).memory.status).toBe('new');
  });

  it('takes no letter typed in a field', async () => {
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe';
      document.querySelector('[data-screen="inbox"]')!.append(input);
    });
    await page.locator('#probe').type('a');
    await page.keyboard.press('Control+a');
    await settle();
    expect(await page.locator('#probe').inputValue()).toBe('a');
    expect(count('approve')).toBe(1);
    await page.evaluate(() => document.getElementById('probe')!.remove());
  });

  it('falls back to all projects once the filtered one has no idea left', async () => {
    await page.locator(`.filter-button[data-project="${projects.get('api')}"]`).click();
    expect(await cardIds()).toEqual(['m0000b02']);
    await cards().first().locator('.button.primary').click();
    await waitStatus('m0000b02', 'reviewed');
    // The filter would now show nothing; the list shows every idea left (and, one project left, no filter).
    await expect.poll(() => cardIds()).toEqual(['m0000a01', 'm0000a03']);
    expect(await page.locator('.review-filter').count()).toBe(0);
  });

  it('promotes a suggestion, keeping the most used idea', async () => {
    const card = page.locator('.suggestion-card');
    await card.scrollIntoViewIfNeeded();
    expect(await card.locator('.suggestion-title').textContent()).toBe('The same idea in api, web');
    const kept = await card.locator('.suggestion-member.kept .suggestion-member-name').textContent();
    expect(kept).toBe('Run migrations in a transaction');
    expect(await card.locator('.suggestion-member.kept .chip').textContent()).toBe('api');
    await shots('inbox-suggestion', async () => {
      await openInbox();
      await page.locator('.suggestion-card').scrollIntoViewIfNeeded();
    });
    await page.locator('.suggestion-card .button.primary').click();
    await page.locator('.suggestion-card').waitFor({ state: 'detached' });
    const global = (await bridge.call('list_memories', { filter: { scope: 'global' } })) as Memory[];
    const promoted = global.find((memory) => memory.name === 'Run migrations in a transaction');
    expect(promoted?.project_id).toBe(projects.get('api'));
  });
});

describe('the drawer and the clip', () => {
  it('shows an imported idea with its file, and saves an edit as a new version', async () => {
    await openIdea('web', MEMORY_FILE.name);
    const file = drawer().locator('[data-prop="memory.file"] dd span');
    expect(await file.textContent()).toBe(MEMORY_FILE.file);
    expect(await file.getAttribute('title')).toMatch(/\/memory\/release_checklist\.md$/);
    expect(await drawer().locator('.drawer-body li').count()).toBe(3);
    await shots('drawer', () => openIdea('web', MEMORY_FILE.name));
    await drawer().locator('.button', { hasText: 'Edit' }).click();
    expect(await drawer().locator('.drawer-note').count()).toBe(1);
    await screenshot(page, 'drawer-edit-en');
    const description = drawer().locator('input[name="description"]');
    await description.fill('Steps before tagging a signed release');
    await description.press('Enter');
    await drawer().locator('.drawer-description', { hasText: 'signed release' }).waitFor();
    const id = await drawer().getAttribute('data-memory');
    expect((await detail(id!)).versions).toHaveLength(1);
    await drawer().locator('.drawer-version summary', { hasText: /^v1 · You · / }).waitFor();
  });

  it('lists related ideas, each opening in the drawer', async () => {
    await page.keyboard.press('Escape');
    await openIdea('web', 'Keep the index warm');
    const related = drawer().locator('.related-item', { hasText: 'Rebuild the search index nightly' });
    await related.waitFor();
    expect(await related.locator('.related-meta').textContent()).toMatch(/^api.*Shares: .*index/);
    await screenshot(page, 'drawer-related-en');
    await related.click();
    await drawer().locator('.drawer-name', { hasText: 'Rebuild the search index nightly' }).waitFor();
    await page.keyboard.press('Escape');
    await openIdea('web', MEMORY_FILE.name);
  });

  it('copies the idea with Ctrl+C and pastes a copy into another project with Ctrl+V', async () => {
    await page.keyboard.press('Control+c');
    await page.locator('.clip-bar', { hasText: `Copied “${MEMORY_FILE.name}”` }).waitFor();
    await page.keyboard.press('Escape');
    await openIdea('api', 'Profile before caching');
    await drawer().locator('[data-prop="nav.projects"] .link-button').click();
    await drawer().waitFor({ state: 'detached' });
    await page.locator('.clip-bar .button', { hasText: 'Paste in api' }).waitFor();
    await page.keyboard.press('Control+v');
    await toast().locator('.toast-text', { hasText: 'Idea pasted in api' }).waitFor();
    const api = (await bridge.call('project_detail', { id: projects.get('api') })) as { memories: Memory[] };
    expect(api.memories.filter((memory) => memory.name === MEMORY_FILE.name)).toHaveLength(1);
    await screenshot(page, 'clip-pasted-en');
  });

  it('pastes nothing into the project the idea came from', async () => {
    await openIdea('web', MEMORY_FILE.name);
    await drawer().locator('[data-prop="nav.projects"] .link-button').click();
    expect(await page.locator('.clip-bar .button', { hasText: 'Paste in' }).allTextContents()).toEqual(['Paste in…']);
    await page.locator('.clip-bar .button', { hasText: 'Paste in…' }).click();
    expect(await page.locator('.clip-bar [role="menu"] [role="menuitem"]').allTextContents()).toEqual(['api']);
    await screenshot(page, 'clip-menu-en');
    await page.keyboard.press('Escape');
    await page.locator('.clip-bar [role="menu"]').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+v');
    await toast().locator('.toast-text', { hasText: 'web already has these ideas' }).waitFor();
    await page.locator('.clip-clear').click();
    await page.locator('.clip-bar').waitFor({ state: 'detached' });
  });

  it('copies selected text, not the idea, and never a global idea', async () => {
    await openIdea('web', MEMORY_FILE.name);
    await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.drawer-name')!);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    });
    await page.keyboard.press('Control+c');
    await settle();
    expect(await page.locator('.clip-bar').count()).toBe(0);
    await page.keyboard.press('Escape');
    await nav('global').click();
    await page.locator('.memory-row', { hasText: 'Answer in plain English' }).click();
    await drawer().waitFor();
    expect(await drawer().locator('.button', { hasText: 'Copy' }).count()).toBe(0);
    await page.keyboard.press('Control+c');
    await settle();
    expect(await page.locator('.clip-bar').count()).toBe(0);
    await page.keyboard.press('Escape');
  });
});

describe('the global page', () => {
  const newIdea = () => page.locator('[data-screen="global"] .page-head .button.primary');

  it('discards a new idea closed before its first save', async () => {
    await nav('global').click();
    await newIdea().click();
    const name = drawer().locator('input[name="name"]');
    await name.waitFor();
    expect(await name.inputValue()).toBe('New idea');
    expect(await name.evaluate((input) => input === document.activeElement)).toBe(true);
    const id = (await drawer().getAttribute('data-memory'))!;
    await page.keyboard.press('Escape');
    await drawer().locator('.drawer-name').waitFor();
    await page.keyboard.press('Escape');
    await drawer().waitFor({ state: 'detached' });
    await waitStatus(id, 'archived');
    const trash = (await bridge.call('removed')) as { ideas: Array<{ id?: string; memory?: Memory }> };
    expect(JSON.stringify(trash.ideas)).toContain(id);
  });

  it('keeps a new idea saved once', async () => {
    await newIdea().click();
    const name = drawer().locator('input[name="name"]');
    await name.waitFor();
    const id = (await drawer().getAttribute('data-memory'))!;
    await name.fill('Write dates as ISO 8601');
    await name.press('Enter');
    await drawer().locator('.drawer-name', { hasText: 'Write dates as ISO 8601' }).waitFor();
    await page.locator('.drawer-layer .scrim').click({ position: { x: 20, y: 400 } });
    await drawer().waitFor({ state: 'detached' });
    await settle();
    const memory = (await detail(id)).memory;
    expect([memory.status, memory.scope]).toEqual(['reviewed', 'global']);
    await page.locator('.memory-row', { hasText: 'Write dates as ISO 8601' }).waitFor();
    expect(await page.locator('[data-screen="global"] .memory-row .chip-global').count()).toBe(0);
    await shots('global', async () => {
      await nav('global').click();
      await page.locator('.memory-row').first().waitFor();
    });
  });

  it('discards a new idea still unsaved when the window goes away', async () => {
    await newIdea().click();
    await drawer().locator('input[name="name"]').waitFor();
    const id = (await drawer().getAttribute('data-memory'))!;
    await page.reload();
    await page.locator('.sidebar').waitFor();
    await waitStatus(id, 'archived');
  });

  it('names a new idea in the language of the page', async () => {
    await setLanguage('es');
    await nav('global').click();
    await newIdea().click();
    const name = drawer().locator('input[name="name"]');
    await name.waitFor();
    expect(await name.inputValue()).toBe('Nueva idea');
    const id = (await drawer().getAttribute('data-memory'))!;
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await waitStatus(id, 'archived');
    await setLanguage('en');
  });
});

describe('the ideas page', () => {
  const search = () => page.locator('[data-screen="ideas"] input[type="search"]');

  it('opens with the search box focused and the ideas by theme', async () => {
    await nav('ideas').click();
    await page.locator('.ideas-browse').waitFor();
    expect(await search().evaluate((input) => input === document.activeElement)).toBe(true);
    expect(await page.locator('.tab[aria-selected="true"]').textContent()).toBe('By theme');
    await shots('ideas', async () => {
      await nav('ideas').click();
      await page.locator('.ideas-browse').waitFor();
    });
  });

  it('sends one search for quick typing and none for a query cleared at once', async () => {
    const before = count('search_ideas');
    // Three changes within one task: far inside the wait, however loaded the machine is.
    await search().evaluate((input: HTMLInputElement) => {
      for (const text of ['a', 'ab', 'abc']) {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.locator('.search-result .section-title', { hasText: '“abc”' }).waitFor();
    await page.waitForTimeout(400);
    expect(count('search_ideas')).toBe(before + 1);
    await search().evaluate((input: HTMLInputElement) => {
      for (const text of ['abcd', '']) {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.waitForTimeout(400);
    expect(count('search_ideas')).toBe(before + 1);
    await page.locator('.ideas-browse').waitFor();
  });

  it('shows matches and related ideas, and Escape clears the search', async () => {
    await search().fill('migrations');
    await page.locator('.search-result .section-title', { hasText: '“migrations”' }).waitFor();
    expect(await page.locator('.search-result .memory-row').count()).toBeGreaterThan(0);
    await shots('ideas-search', async () => {
      await nav('ideas').click();
      await search().fill('migrations');
      await page.locator('.search-result .memory-row').first().waitFor();
    });
    await search().press('Escape');
    expect(await search().inputValue()).toBe('');
    await page.locator('.ideas-browse').waitFor();
  });
});

describe('the whole run', () => {
  it('raised no script error, console error or policy violation', () => {
    expect(errors).toEqual([]);
  });
});
