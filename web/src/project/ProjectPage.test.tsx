// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { Memory } from '../shell/records';
import { modalOpen } from '../app/pageKeys';
import { mount, type Mounted } from '../testing/screenHarness';
import { memoryRecord } from '../testing/records';
import { ProjectPage } from './ProjectPage';
import type { ProjectDetail } from './projectDetail';

const idea = (id: string, over: Partial<Memory> = {}): Memory =>
  memoryRecord({
    id,
    name: `Idea ${id}`,
    project_id: 4,
    project_name: 'web',
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
    ...over,
  });

const detail = (id: number, over: Partial<ProjectDetail> = {}): ProjectDetail => ({
  project: { id, root: `/src/p${id}`, name: `p${id}`, private: false, topics: ['rust'] },
  memories: [idea('m1'), idea('m2', { type: 'user' })],
  proposed: [],
  chat_titles: {},
  shared_in: [],
  connected: [],
  shared_with: [],
  sessions: [],
  briefing: { text: '# Briefing\n  kept as is', chars: 2500, tokens: 625, included: 2, omitted: 1 },
  ...over,
});

let page: Mounted;
afterEach(() => page?.unmount());

describe('ProjectPage', () => {
  it('opens on review while ideas wait, and on the ideas once none do', async () => {
    let proposed = [idea('n1', { status: 'new' })];
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4, { proposed }),
      approve: () => idea('n1'),
    });
    expect(page.$('[data-panel]')!.dataset.panel).toBe('review');
    expect(page.$('[data-tab="review"] .tab-count')!.className).toContain('warn-text');
    proposed = [];
    await page.click('[data-panel="review"] .button.primary');
    expect(page.shell.calls.find((c) => c.name === 'approve')!.args).toEqual({ id: 'n1' });
    expect(page.$('[data-panel]')!.dataset.panel).toBe('memories');
    expect(page.$$('[data-type]').map((b) => b.dataset.type)).toEqual(['feedback', 'user']);
  });

  it('reviews the project ideas by chat, one project only, with the list keys', async () => {
    const proposed = [
      idea('n1', { status: 'new', origin_session: 'chat-a' }),
      idea('n2', { status: 'new', origin_session: 'chat-a' }),
      idea('n3', { status: 'new', project_id: 5, project_name: 'api' }),
    ];
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4, { proposed, chat_titles: { 'chat-a': 'Fix the build' } }),
      approve: ({ id }) => ({ id }),
    });
    expect(page.$$('.review-group-chat').map((e) => e.textContent)).toEqual(['Fix the build', 'Without a chat']);
    // One project: neither a project filter nor project names in the group heads.
    expect(page.$('.review-filter')).toBeNull();
    expect(page.$('.review-group-project')).toBeNull();
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true, cancelable: true }));
    });
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }));
    });
    await page.flush();
    expect(page.shell.calls.filter((c) => c.name === 'approve').map((c) => c.args)).toEqual([{ id: 'n2' }]);
  });

  it('leaves the review keys alone while the removal dialog is open', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4, { proposed: [idea('n1', { status: 'new' })] }),
      preview_remove_project: () => ({ chats: 0, ideas: 1, proposed: 1, global: 0 }),
      approve: ({ id }) => ({ id }),
    });
    await page.click('.project-page .button.danger');
    expect(page.$('[role=dialog]')).not.toBeNull();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }));
    });
    await page.flush();
    expect(page.shell.calls.some((c) => c.name === 'approve')).toBe(false);
  });

  it('shows the loading page until the detail of its own id arrives', async () => {
    let answer: (value: unknown) => void = () => {};
    page = await mount(<ProjectPage id={9} onBack={() => {}} />, {
      // An answer for another project must never show under this id.
      project_detail: () => new Promise((resolve) => (answer = resolve)),
    });
    answer(detail(4));
    await page.flush();
    expect(page.$('.loading-page')).not.toBeNull();
    expect(page.$('.project-name')).toBeNull();
  });

  it('adds a trimmed topic on Enter, ignores blanks and removes a topic', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4),
      set_project_topics: (args) => ({ ...detail(4).project, topics: args.topics }),
    });
    const input = page.$('.topic-input') as HTMLInputElement;
    const type = async (text: string, key?: string) => {
      act(() => {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      act(() => {
        if (key) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
        else input.dispatchEvent(new FocusEvent('blur'));
      });
      await page.flush();
    };
    await type('   ', 'Enter');
    await type('  Foo Bar ', 'Enter');
    await type('db');
    await page.click('.chip-remove');
    expect(page.shell.calls.filter((c) => c.name === 'set_project_topics').map((c) => c.args.topics)).toEqual([
      ['rust', 'Foo Bar'],
      ['rust', 'db'],
      [],
    ]);
  });

  it('creates a new idea and opens it fresh', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4),
      create_memory: () => idea('m9'),
    });
    await page.click('.project-head-actions .button:not(.danger)');
    expect(page.shell.calls.find((c) => c.name === 'create_memory')!.args).toEqual({
      projectId: 4,
      edit: { name: 'New idea', description: '', body: '…', type: 'project', scope: 'project' },
    });
    expect(page.opened).toEqual([{ kind: 'memory', id: 'm9' }]);
  });

  it('keeps a private project out of groups but still lists what it receives', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () =>
        detail(4, {
          project: { id: 4, root: '/p', name: 'p4', private: true, topics: [] },
          shared_with: [idea('s1', { project_id: 7, project_name: 'api' })],
        }),
      overview: () => ({ projects: [{ id: 7, name: 'api', private: false }] }),
      unshare: () => null,
    });
    await page.click('[data-tab="shared"]');
    expect(page.text('[data-block="group"]')).toBe('Connected projects' + page.text('[data-block="group"] p'));
    expect(page.$('[data-block="group"] .connect-menu')).toBeNull();
    await page.click('[data-block="shared-with"] .icon-button');
    expect(page.shell.calls.find((c) => c.name === 'unshare')!.args).toEqual({ shares: [{ memory_id: 's1', project_id: 4 }] });
    expect(page.toasts.map((t) => t.message)).toEqual(['Undone']);
  });

  it('connects to a listed public project and leaves the group', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, {
      project_detail: () => detail(4, { connected: [{ id: 5, name: 'lib' }] }),
      overview: () => ({
        projects: [
          { id: 4, name: 'p4', private: false },
          { id: 5, name: 'lib', private: false },
          { id: 6, name: 'secret', private: true },
          { id: 8, name: 'docs', private: false },
        ],
      }),
      link_projects: () => null,
      leave_group: () => ({}),
    });
    await page.click('[data-tab="shared"]');
    await page.click('.connect-menu > .button');
    expect(page.$$('[role=menuitem]').map((b) => b.textContent)).toEqual(['docs']);
    // The open menu holds the page's own keys.
    expect(modalOpen()).toBe(true);
    await page.click('[role=menuitem]');
    expect(modalOpen()).toBe(false);
    await page.click('.group-line .button');
    expect(page.shell.calls.filter((c) => /link_projects|leave_group/.test(c.name)).map((c) => [c.name, c.args])).toEqual([
      ['link_projects', { a: 4, b: 8 }],
      ['leave_group', { id: 4 }],
    ]);
    expect(page.toasts.map((t) => t.message)).toEqual(['Projects connected', 'Left the group']);
  });

  it('shows the briefing unchanged with its meter and what was left out', async () => {
    page = await mount(<ProjectPage id={4} onBack={() => {}} />, { project_detail: () => detail(4) });
    await page.click('[data-tab="briefing"]');
    expect(page.text('.briefing-text')).toBe('# Briefing\n  kept as is');
    expect((page.$('.meter-fill') as HTMLElement).style.width).toBe('25%');
    expect(page.text('.warn-text')).toBe('1 left out for space');
  });
});
