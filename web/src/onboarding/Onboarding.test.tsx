// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { IntegrationStatus, Settings } from '../shell/records';
import type { Handler } from '../testing/fakeShell';
import { mount, type Mounted } from '../testing/screenHarness';
import { initialPicks, type RecentChat } from '../ui/ChatPicker';
import { Onboarding } from './Onboarding';

const settings: Settings = { briefing_chars: 3000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null };
const installed: IntegrationStatus = {
  claude_path: '/usr/bin/claude',
  claude_version: '2.0.0',
  installed: true,
  enabled: true,
  plugin_version: '0.6.10',
  app_version: '0.6.10',
  update_available: false,
  tools_allowed: false,
  settings_path: '/home/u/.claude/settings.json',
};
const chats = ['a', 'b', 'c', 'd'].map((id) => ({
  id,
  title: `Chat ${id}`,
  project: 'shop',
  private: false,
  last_active_at: null,
  repeats: 0,
  size_kb: 1,
  asked: false,
}));

let page: Mounted;
let done: Array<IntegrationStatus | null>;
afterEach(() => page?.unmount());

async function open(pending: number, handlers: Record<string, Handler> = {}) {
  done = [];
  page = await mount(<Onboarding onDone={(status) => done.push(status)} />, {
    refresh_import: () => ({ projects: 2, added: 3, updated: 0, archived: 0, unchanged: 0, chats: 5 }),
    overview: () => ({ projects: [{ id: 1 }, { id: 2 }], memories: 7 }),
    cairn_map: () => ({ pending }),
    get_settings: () => settings,
    save_settings: (args) => args.settings,
    recent_chats: () => chats,
    ask_chat_ideas: (args) => (args.ids as string[]).length,
    finish_onboarding: () => null,
    ...handlers,
  });
}

const step = () => page.$('[data-screen="onboarding"]')?.getAttribute('data-step');
const primary = () => page.click('.onboarding-buttons .button.primary');
const saved = () => page.shell.calls.filter((c) => c.name === 'save_settings').map((c) => c.args.settings as Settings);
const alert = () => page.text('[role=alert] .selectable');

describe('Onboarding', () => {
  it('skips the history with nothing waiting, shows the real install error and finishes without a status', async () => {
    await open(0);
    expect(page.$$('.onboarding-mark.lit')).toHaveLength(1);
    await primary();
    await page.settle(() => page.text('h1').startsWith('Found'));
    expect(page.text('h1')).toBe('Found 2 projects and 7 memories');
    expect(page.shell.calls.map((c) => c.name)).toEqual(['refresh_import', 'overview', 'cairn_map']);
    await primary();
    expect(step()).toBe('ideas');
    await page.click('[role=radio]:nth-child(2)');
    await primary();
    await page.settle(() => step() === 'connect');
    expect(saved()).toEqual([{ ...settings, auto_ideas: false, catch_up_ideas: false, ideas_since: null }]);
    expect(page.$$('.onboarding-mark.lit')).toHaveLength(5);
    expect(page.text('.onboarding-hint')).toBe('Adds a permission rule to ~/.claude/settings.json.');
    expect((page.$('.onboarding-check input') as HTMLInputElement).checked).toBe(true);

    await page.click('[data-action="install"]');
    await page.settle(() => alert() !== '');
    expect(alert()).toBe('Command install_integration not found');
    expect(step()).toBe('connect');
    expect(page.shell.calls.find((c) => c.name === 'install_integration')?.args).toEqual({ allowTools: true });

    await page.click('[data-action="skip"]');
    expect(page.shell.count('finish_onboarding')).toBe(1);
    expect(done).toEqual([null]);
  });

  it('lets the user go on after a failed import', async () => {
    await open(0, { refresh_import: () => Promise.reject('The Claude Code folder cannot be read') });
    await primary();
    await page.settle(() => alert() !== '');
    expect(alert()).toBe('The Claude Code folder cannot be read');
    expect(page.text('h1')).toBe('Found 2 projects and 7 memories');
    await primary();
    expect(step()).toBe('ideas');
    expect(page.$('[role=alert]')).toBeNull();
  });

  it('queues the picked chats, starts fresh from now, installs and hands the status over', async () => {
    await open(4, { install_integration: () => installed });
    await primary();
    await page.settle(() => page.text('h1').startsWith('Found'));
    await primary();
    await primary();
    expect(step()).toBe('history');
    expect(page.text('h1')).toBe('4 past chats have no ideas yet');
    await page.click('[role=radio]:nth-child(2)');
    const before = Date.now();
    await primary();
    await page.settle(() => page.$$('.pick-list input').length === 4);
    expect(step()).toBe('pick');
    const since = Date.parse(saved()[0].ideas_since!);
    expect(since).toBeGreaterThanOrEqual(before - 1000);
    expect(saved()[0]).toMatchObject({ auto_ideas: true, catch_up_ideas: false });
    // Nothing queued yet: the first three come ticked.
    expect(page.$$('.pick-list input').map((i) => (i as HTMLInputElement).checked)).toEqual([true, true, true, false]);
    expect(page.text('.onboarding-buttons .button.primary')).toBe('Queue 3 chats');
    act(() => (page.$$('.pick-list input')[1] as HTMLInputElement).click());
    await page.flush();
    act(() => (page.$$('.pick-list input')[2] as HTMLInputElement).click());
    await page.flush();
    expect(page.text('.onboarding-buttons .button.primary')).toBe('Queue 1 chat');
    await primary();
    await page.settle(() => step() === 'connect');
    expect(page.shell.calls.find((c) => c.name === 'ask_chat_ideas')?.args).toEqual({ ids: ['a'] });

    act(() => (page.$('.onboarding-check input') as HTMLInputElement).click());
    await page.click('[data-action="install"]');
    await page.settle(() => step() === 'done');
    expect(page.shell.calls.find((c) => c.name === 'install_integration')?.args).toEqual({ allowTools: false });
    expect(page.text('p')).toContain('Claude');
    await primary();
    expect(done).toEqual([installed]);
  });

  it('catches up on every past chat and keeps a failed finish on screen', async () => {
    let finishes = 0;
    await open(2, {
      finish_onboarding: () => (++finishes === 1 ? Promise.reject('database is locked') : null),
    });
    await primary();
    await page.settle(() => page.text('h1').startsWith('Found'));
    await primary();
    await primary();
    await page.click('[role=radio]:nth-child(1)');
    await primary();
    await page.settle(() => step() === 'connect');
    expect(saved()).toEqual([{ ...settings, auto_ideas: true, catch_up_ideas: true, ideas_since: null }]);
    await page.click('[data-action="skip"]');
    await page.settle(() => alert() !== '');
    expect(alert()).toBe('database is locked');
    expect(done).toEqual([]);
    await page.click('[data-action="skip"]');
    expect(done).toEqual([null]);
  });

  it('shows a failed settings save on the next step and moves on', async () => {
    await open(0, { save_settings: () => Promise.reject('disk full') });
    await primary();
    await page.settle(() => page.text('h1').startsWith('Found'));
    await primary();
    await primary();
    await page.settle(() => step() === 'connect');
    expect(alert()).toBe('disk full');
  });
});

describe('the chats the picker starts with', () => {
  const list = (asked: boolean[]) => asked.map((a, i) => ({ id: `c${i}`, asked: a }) as RecentChat);
  it('ticks the queued chats, even with a preselection', () => {
    expect(initialPicks(list([false, true, false, true, false]), 3)).toEqual(['c1', 'c3']);
  });
  it('ticks the first ones when none is queued', () => {
    expect(initialPicks(list([false, false, false, false]), 3)).toEqual(['c0', 'c1', 'c2']);
    expect(initialPicks(list([false, false]), 3)).toEqual(['c0', 'c1']);
    expect(initialPicks(list([false, false]), 0)).toEqual([]);
  });
});
