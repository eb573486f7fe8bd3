import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { daysAgo, writeChat, writeMemory } from './claudeFixture';
import { nav, openSession, toast, type Session } from './fixture';
import { screenshot } from './harness';

interface Detail {
  project: { id: number; name: string; topics: string[]; private: boolean };
  memories: Array<{ id: string }>;
  proposed: Array<{ id: string }>;
  sessions: Array<{ id: string }>;
}

let s: Session;
let web: number;
let api: number;

const idea = (name: string, type: string) => ({ name, description: `${name}.`, body: `${name}, written down.`, type, scope: 'project' });

beforeAll(async () => {
  s = await openSession((claude) => {
    writeChat(claude, '/nonexistent-cairn/web', '0b0b0b0b-1111-4222-8333-000000000001', 'Tidy the build', [
      { at: daysAgo(3), prompt: 'Tidy the build', output: 1200, input: 300 },
    ]);
    writeChat(claude, '/nonexistent-cairn/web', '0b0b0b0b-1111-4222-8333-000000000002', 'Speed up the map', [
      { at: daysAgo(1), prompt: 'Speed up the map', output: 900, input: 200 },
    ]);
    writeChat(claude, '/nonexistent-cairn/api', '0b0b0b0b-1111-4222-8333-000000000003', 'Add the health check', [
      { at: daysAgo(2), prompt: 'Add the health check', output: 700, input: 100 },
    ]);
    writeMemory(claude, '/nonexistent-cairn/web', 'wal.md', 'Prefer the WAL journal', 'feedback', 'Every connection opens the database in WAL mode.');
  });
  const overview = (await s.bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  web = overview.projects.find((p) => p.name === 'web')!.id;
  api = overview.projects.find((p) => p.name === 'api')!.id;
  // Proposed ideas are written by Claude Code's side of the program; here they are made and sent to review.
  for (const name of ['Run the linter before pushing', 'Keep the map layout pure']) {
    const made = (await s.bridge.call('create_memory', { projectId: web, edit: idea(name, 'project') })) as { id: string };
    await s.bridge.call('propose', { id: made.id });
  }
  await s.bridge.call('create_memory', { projectId: web, edit: idea('The user reads diffs first', 'user') });
  await s.bridge.call('create_memory', { projectId: api, edit: idea('Health checks answer in 50 ms', 'reference') });
});

afterAll(async () => {
  await s?.close();
});

const detail = (id: number) => s.bridge.call('project_detail', { id }) as Promise<Detail>;

/** The usage page lists every project with usage; its rows open the project page. */
async function openProject(page: Page, name: string) {
  await nav(page, 'usage').click();
  await page.locator('[data-tab="projects"]').click();
  await page.locator('[data-list="projects"] .link-button', { hasText: name }).click();
}

describe('the project page against the real commands', () => {
  it('opens on review while ideas wait, and on the ideas once they are accepted', async () => {
    await openProject(s.page, 'web');
    await s.page.locator(`[data-screen="project-${web}"] [data-panel="review"]`).waitFor();
    expect(await s.page.locator('[data-tab="review"] .tab-count').textContent()).toBe('2');
    await screenshot(s.page, 'project-review-en');
    // The first with the list's key, the last with its button.
    for (let left = 2; left > 0; left--) {
      if (left === 2) await s.page.keyboard.press('a');
      else await s.page.locator('[data-panel="review"] .review-card .button.primary').first().click();
      await s.page.locator('[data-tab="review"] .tab-count', { hasText: String(left - 1) }).waitFor();
    }
    await s.page.locator('[data-panel="memories"]').waitFor();
    expect((await detail(web)).proposed).toEqual([]);
    expect(await s.page.locator('[data-panel="memories"] [data-type]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.type))).toEqual([
      'feedback',
      'user',
      'project',
    ]);
    await screenshot(s.page, 'project-memories-en');
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(s.page, 'project-memories-dark');
    await s.page.emulateMedia({ colorScheme: 'light' });
  });

  it('stores a topic as the program normalises it and ignores a blank one', async () => {
    const field = s.page.locator('.topic-input');
    await field.fill('   ');
    await field.press('Enter');
    await field.fill('  Foo Bar ');
    await field.press('Enter');
    await s.page.locator('.project-topics .chip-topic', { hasText: '# foo-bar' }).waitFor();
    expect((await detail(web)).project.topics).toEqual(['foo-bar']);
    // Typed key by key and left with Tab: the field kept every key, and leaving it adds the topic.
    await field.click();
    await field.pressSequentially('Cache');
    expect(await field.inputValue()).toBe('Cache');
    await field.press('Tab');
    await s.page.locator('.project-topics .chip-topic', { hasText: '# cache' }).waitFor();
    expect((await detail(web)).project.topics).toEqual(['cache', 'foo-bar']);
  });

  it('connects to another project and shows the shared tab', async () => {
    await s.page.locator('[data-tab="shared"]').click();
    await s.page.locator('.connect-menu > .button').click();
    await s.page.locator('[role=menuitem]', { hasText: 'api' }).click();
    await toast(s.page, 'Projects connected');
    await s.page.locator('.group-member', { hasText: 'api' }).waitFor();
    await screenshot(s.page, 'project-shared-en');
  });

  it('lists the chats and shows the briefing', async () => {
    await s.page.locator('[data-tab="sessions"]').click();
    expect(await s.page.locator('.sessions-table tbody tr').count()).toBe(2);
    await screenshot(s.page, 'project-sessions-en');
    await s.page.locator('[data-tab="briefing"]').click();
    const briefing = ((await s.bridge.call('project_detail', { id: web })) as { briefing: { text: string } }).briefing;
    expect(await s.page.locator('.briefing-text').textContent()).toBe(briefing.text);
    await screenshot(s.page, 'project-briefing-en');
  });

  it("never shows one project's data under another's id", async () => {
    await openProject(s.page, 'api');
    const screen = s.page.locator(`[data-screen="project-${api}"]`);
    await screen.waitFor();
    // From the first frame on, the page shows either the loading state or api's own name.
    const first = await screen.evaluate((el) => el.querySelector('.project-name')?.textContent ?? 'loading');
    expect(['loading', 'api']).toContain(first);
    await screen.locator('.project-name', { hasText: 'api' }).waitFor();
  });

  it('removes a chat from the chats tab, and Escape or Undo leaves nothing removed', async () => {
    const screen = s.page.locator(`[data-screen="project-${api}"]`);
    await screen.locator('[data-tab="sessions"]').click();
    const chat = '0b0b0b0b-1111-4222-8333-000000000003';
    await screen.locator(`[data-chat="${chat}"] .icon-button`).click();
    const dialog = s.page.locator('.dialog');
    await dialog.locator('[data-preview="ready"]').waitFor();
    expect(await dialog.locator('.dialog-title').textContent()).toBe('Remove this chat?');
    expect(await dialog.locator('.remove-body p').first().textContent()).toBe('“Add the health check” leaves the map and the table.');
    await s.page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(0);
    await screen.locator(`[data-chat="${chat}"] .icon-button`).click();
    await dialog.locator('[data-preview="ready"]').waitFor();
    await dialog.locator('.button.danger').click();
    await toast(s.page, 'Chat removed');
    expect(((await s.bridge.call('removed')) as { chats: Array<{ id: string }> }).chats.map((c) => c.id)).toEqual([chat]);
    await screen.locator('.sessions-table').waitFor({ state: 'detached' });
    await s.page.locator('.toast-action').click();
    await toast(s.page, 'Restored');
    expect(((await s.bridge.call('removed')) as { chats: unknown[] }).chats).toEqual([]);
    await screen.locator(`[data-chat="${chat}"]`).waitFor();
  });

  it('removes a project from its page and Undo brings back every row', async () => {
    await openProject(s.page, 'web');
    await s.page.locator('.project-name', { hasText: 'web' }).waitFor();
    const before = await detail(web);
    await s.page.locator('.project-head-actions .button.danger').click();
    const dialog = s.page.locator('.dialog');
    await dialog.locator('[data-preview="ready"]').waitFor();
    expect(await dialog.locator('.remove-body p').first().textContent()).toBe('The project and its 2 chats leave the map.');
    await screenshot(s.page, 'project-remove-dialog-en');
    await dialog.locator('.button.danger').click();
    await toast(s.page, 'Project removed');
    expect(await s.page.locator('.frame').getAttribute('data-view')).toBe('map');
    const removed = (await s.bridge.call('removed')) as { projects: Array<{ id: number }> };
    expect(removed.projects.map((p) => p.id)).toEqual([web]);
    await s.page.locator('.toast-action').click();
    await toast(s.page, 'Restored');
    const after = await detail(web);
    expect(after.memories.map((m) => m.id).sort()).toEqual(before.memories.map((m) => m.id).sort());
    expect(after.sessions.map((c) => c.id).sort()).toEqual(before.sessions.map((c) => c.id).sort());
    expect(((await s.bridge.call('removed')) as { projects: unknown[] }).projects).toEqual([]);
  });

  it('reads the same in Spanish', async () => {
    const settings = (await s.bridge.call('get_settings')) as Record<string, unknown>;
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'es' } });
    await s.page.reload();
    await nav(s.page, 'usage').click();
    await s.page.locator('[data-tab="projects"]').click();
    await s.page.locator('[data-list="projects"] .link-button', { hasText: 'web' }).click();
    await s.page.locator('.back-link', { hasText: 'Volver al mapa' }).waitFor();
    await screenshot(s.page, 'project-memories-es');
    await s.bridge.call('save_settings', { settings: { ...settings, language: 'en' } });
  });

  it('raised no script error, console error or policy violation', () => {
    expect(s.problems).toEqual([]);
  });
});
