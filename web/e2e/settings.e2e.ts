import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { daysAgo, writeChat, writeMemory } from './claudeFixture';
import { nav, openSession, toast, type Session } from './fixture';
import { screenshot } from './harness';

interface Settings {
  briefing_chars: number;
  language: string;
}
interface Listing {
  ideas: Array<{ id: string; name: string; deletable: boolean }>;
  ideas_total: number;
}

let s: Session;
const CWD = '/nonexistent-cairn/notes';

beforeAll(async () => {
  s = await openSession((claude) => {
    writeChat(claude, CWD, '0c0c0c0c-1111-4222-8333-000000000001', 'Write the notes', [
      { at: daysAgo(1), prompt: 'Write the notes', output: 100, input: 10 },
    ]);
    writeMemory(claude, CWD, 'native.md', 'Native idea', 'feedback', 'Kept in its Claude Code file.');
  });
  const overview = (await s.bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  const notes = overview.projects.find((p) => p.name === 'notes')!.id;
  // A trash of seven discarded ideas, one of them imported from a memory file that still holds it.
  for (let i = 1; i <= 6; i++) {
    const made = (await s.bridge.call('create_memory', {
      projectId: notes,
      edit: { name: `Old idea ${i}`, description: '', body: `Idea ${i}.`, type: 'project', scope: 'project' },
    })) as { id: string };
    await s.bridge.call('archive', { id: made.id });
  }
  const native = ((await s.bridge.call('list_memories', { filter: { project_id: notes } })) as Array<{ id: string; name: string }>).find(
    (m) => m.name === 'Native idea',
  )!;
  await s.bridge.call('archive', { id: native.id });
});

afterAll(async () => {
  await s?.close();
});

const settings = () => s.bridge.call('get_settings') as Promise<Settings>;

describe('the settings page against the real commands', () => {
  it('shows every card, with the real answers of commands the program lacks', async () => {
    await nav(s.page, 'settings').click();
    await s.page.locator('[data-card="data"]').waitFor();
    const integration = s.page.locator('[data-card="integration"]');
    await integration.locator('[role=alert], [data-line="claude"]').first().waitFor();
    if (await integration.locator('[role=alert]').count()) {
      expect(await integration.locator('[role=alert]').textContent()).toContain('Command integration_status not found');
    } else {
      // Claude Code is not installed on this machine: installing is impossible and the card says why.
      expect(await integration.locator('[data-line="claude"]').textContent()).toBe('Claude Code was not found on this computer.');
      expect(await integration.locator('.button.primary').isDisabled()).toBe(true);
    }
    await screenshot(s.page, 'settings-en');
    await s.page.locator('[data-card="language"]').scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-en-lower');
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(s.page, 'settings-dark');
    await screenshot(s.page, 'settings-dark-lower');
    await s.page.emulateMedia({ colorScheme: 'light' });
  });

  it('saves the briefing size only when the slider is released', async () => {
    const before = (await settings()).briefing_chars;
    const slider = s.page.locator('[data-card="briefing"] .slider');
    await slider.scrollIntoViewIfNeeded();
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    // Chromium's thumb is 16 px wide: its centre runs from 8 px to width - 8 px over 1000..8000.
    const at = (value: number) => box.x + 8 + ((value - 1000) / 7000) * (box.width - 16);
    await s.page.mouse.move(at(before), y);
    await s.page.mouse.down();
    await s.page.mouse.move(at(3000), y, { steps: 4 });
    await s.page.mouse.move(at(4250), y, { steps: 4 });
    await s.page.locator('.briefing-value', { hasText: '4250 · ~1063 tokens' }).waitFor();
    expect((await settings()).briefing_chars).toBe(before);
    await s.page.mouse.up();
    await expect.poll(async () => (await settings()).briefing_chars).toBe(4250);
  });

  it('folds the trash to six ideas and offers no Delete for a native one', async () => {
    const trash = s.page.locator('[data-card="trash"]');
    await trash.locator('[data-trash="ideas"]').waitFor();
    expect(await trash.locator('[data-idea]').count()).toBe(6);
    expect(await trash.locator('.trash-toggle').textContent()).toBe('Show all 7');
    await trash.locator('.trash-toggle').click();
    const native = trash.locator('[data-idea]', { hasText: 'Native idea' });
    expect(await native.locator('.danger').count()).toBe(0);
    expect(await native.textContent()).toContain('still in its Claude Code file');
    await trash.scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-trash-en');
  });

  it('deletes an idea for good only after asking', async () => {
    const row = s.page.locator('[data-card="trash"] [data-idea]', { hasText: 'Old idea 3' });
    const id = await row.getAttribute('data-idea');
    await row.locator('.danger').click();
    const dialog = s.page.locator('.dialog');
    await dialog.waitFor();
    expect(((await s.bridge.call('removed')) as Listing).ideas.some((i) => i.id === id)).toBe(true);
    await screenshot(s.page, 'settings-delete-dialog-en');
    await dialog.locator('.button.danger').click();
    await toast(s.page, 'Idea deleted');
    const listing = (await s.bridge.call('removed')) as Listing;
    expect(listing.ideas.some((i) => i.id === id)).toBe(false);
    expect(listing.ideas_total).toBe(6);
    await expect(s.bridge.call('memory_detail', { id })).rejects.toBe(`memory ${id} not found`);
  });

  it('recovers a discarded idea into review', async () => {
    const row = s.page.locator('[data-card="trash"] [data-idea]', { hasText: 'Old idea 1' });
    const id = (await row.getAttribute('data-idea'))!;
    await row.locator('.button', { hasText: 'Recover' }).click();
    await toast(s.page, 'The idea is back in To review');
    const detail = (await s.bridge.call('memory_detail', { id })) as { memory: { status: string } };
    expect(detail.memory.status).toBe('new');
  });

  it('re-reads Claude Code and toasts the counts', async () => {
    writeMemory(s.home.claude, CWD, 'later.md', 'Written later', 'user', 'Appeared after the first import.');
    await s.page.locator('[data-card="data"] .button').click();
    await toast(s.page, 'Read again: 1 new, 0 updated, 0 discarded');
  });

  it('switches the language at once', async () => {
    const language = s.page.locator('[data-card="language"] select');
    await language.selectOption('es');
    await nav(s.page, 'settings').locator('.nav-label', { hasText: 'Ajustes' }).waitFor();
    await s.page.locator('.settings-page .page-title', { hasText: 'Ajustes' }).waitFor();
    await expect.poll(async () => (await settings()).language).toBe('es');
    await s.page.locator('.settings-page .page-title').scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-es');
    await s.page.locator('[data-card="language"]').scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-es-lower');
    await language.selectOption('en');
    await s.page.locator('.settings-page .page-title', { hasText: 'Settings' }).waitFor();
  });

  it('brings a removed chat back from the trash', async () => {
    const chat = '0c0c0c0c-1111-4222-8333-000000000001';
    await s.bridge.call('remove_chat', { id: chat });
    // The page hears of the change through the change marker, as it would from another process.
    const row = s.page.locator(`[data-card="trash"] [data-chat="${chat}"]`);
    await row.waitFor({ timeout: 15_000 });
    expect(await row.textContent()).toContain('Write the notes');
    await row.scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-trash-chat-en');
    await row.locator('.button').click();
    await toast(s.page, 'Restored');
    expect(((await s.bridge.call('removed')) as { chats: unknown[] }).chats).toEqual([]);
  });

  it('shows a downloaded update in the sidebar and the card, and the real answer of the restart', async () => {
    await s.bridge.emit('update-ready', { current: '0.6.10', ready: '0.7.0', location: 'ok' });
    await s.page.locator('[data-note="update"]', { hasText: 'Version 0.7.0 is ready' }).waitFor();
    const card = s.page.locator('[data-card="updates"]');
    await card.locator('[data-line="ready"]', { hasText: 'Version 0.7.0 is ready' }).waitFor();
    expect(await card.locator('[data-line="installed"]').textContent()).toBe('Version 0.6.10');
    await card.scrollIntoViewIfNeeded();
    await screenshot(s.page, 'settings-update-ready-en');
    await card.locator('.button.primary').click();
    const failure = await s.page.locator('.toast-error .toast-text').textContent();
    expect(failure).toMatch(/^Something went wrong: /);
    // Until the program has the update commands, the answer is theirs: not found.
    if (failure!.includes('not found')) expect(failure).toBe('Something went wrong: Command install_update not found');
    await s.bridge.emit('update-ready', { current: '0.6.10', ready: null, location: 'translocated' });
    await s.page.locator('[data-note="move"]').waitFor();
    expect(await s.page.locator('[data-note="update"]').count()).toBe(0);
  });

  it('raised no script error, console error or policy violation', () => {
    expect(s.problems).toEqual([]);
  });
});
