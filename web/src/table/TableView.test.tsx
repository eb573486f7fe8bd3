// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useApp, useLanguage } from '../app/context';
import { groupActions } from '../app/groupActions';
import { chat, mapOf, project } from '../map/testData';
import { commands } from '../shell/commands';
import type { CairnMap } from '../shell/records';
import { memoryRecord } from '../testing/records';
import { mount, type Mounted } from '../testing/screenHarness';
import { TableView } from './TableView';

let page: Mounted;
afterEach(() => {
  page?.unmount();
  localStorage.clear();
});

const data = mapOf({
  projects: [project(1, 'api'), project(2, 'web'), project(3, 'vault', { private: true })],
  chats: [chat('c1', 1), chat('c2', 3)],
  shares: [{ to: 2, memories: ['shared'] } as CairnMap['shares'][number]],
});

const ideas = [
  memoryRecord({ id: 'acc', name: 'Prefer WAL', project_id: 1, origin_session: 'c1' }),
  memoryRecord({ id: 'new', name: 'Use ICU', project_id: 1, status: 'new' }),
  memoryRecord({ id: 'glob', name: 'Be brief', scope: 'global' }),
  memoryRecord({ id: 'priv', name: 'Secret', project_id: 3, origin_session: 'c2' }),
  memoryRecord({ id: 'web', name: 'Tabs', project_id: 2 }),
];

const grouped = mapOf({
  projects: [project(1, 'api'), project(2, 'web'), project(4, 'cli'), project(3, 'vault', { private: true })],
  chats: [chat('c1', 1)],
  links: [{ a: 1, b: 2 } as CairnMap['links'][number]],
  groups: [{ anchor: 1, projects: [1, 2], number: 1, name: 'Backend' }],
});

function Table({ map = data, selected = null, onSelect = () => {} }: { map?: CairnMap; selected?: string | null; onSelect?: (id: string | null) => void }) {
  const app = useApp();
  const { t } = useLanguage();
  const actions = groupActions(map, { ...app, t, commands });
  return (
    <TableView
      data={map}
      selected={selected}
      onSelect={onSelect}
      viewSwitch={null}
      actions={actions}
      onGlobal={() => {}}
      onReview={() => {}}
      onPick={() => {}}
      panel={null}
    />
  );
}

const handlers = (extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) => ({
  ideas: () => ({ ideas }),
  cairn_map: () => data,
  ...extra,
});

const menuOf = async (id: string) => {
  await page.click(`[data-row="${id}"] .table-act .row-menu-trigger`);
  const items = page.$$('.row-menu [role=menuitem]').map((b) => b.textContent);
  await page.click(`[data-row="${id}"] .table-act .row-menu-trigger`);
  return items;
};

describe('TableView menus', () => {
  it('offers each idea only the actions that apply to it', async () => {
    page = await mount(<Table />, handlers());
    await page.settle(() => page.$$('[data-row]').length === 5);
    expect(await menuOf('acc')).toEqual(['Share with…', 'Make global', 'Copy to…', 'Move to…', 'Discard']);
    expect(await menuOf('new')).toEqual(['Make global', 'Copy to…', 'Move to…', 'Discard']);
    expect(await menuOf('glob')).toEqual(['Discard']);
    expect(await menuOf('priv')).toEqual(['Make global', 'Copy to…', 'Move to…', 'Discard']);
  });

  it('shares an idea with the projects it is not in yet and offers Undo', async () => {
    page = await mount(
      <Table />,
      handlers({ share_ideas: (args) => (args.targets as number[]).map((p) => ({ memory_id: 'acc', project_id: p })), unshare: () => null }),
    );
    await page.settle(() => page.$$('[data-row]').length === 5);
    await page.click('[data-row="acc"] .table-act .row-menu-trigger');
    await page.click('.row-menu [role=menuitem]');
    expect(page.$$('.row-menu [data-project]').map((b) => b.dataset.project)).toEqual(['2', '3']);
    await page.click('.row-menu [data-project="2"]');
    await page.click('.row-menu-confirm');
    expect(page.shell.calls.find((c) => c.name === 'share_ideas')?.args).toEqual({ ids: ['acc'], targets: [2] });
    expect(page.toasts.at(-1)?.message).toContain('Prefer WAL');
    expect(page.toasts.at(-1)?.action?.label).toBe('Undo');
  });
});

describe('TableView bulk toolbar', () => {
  it('moves the ticked ideas that are not in the target yet, and clears the ticks first', async () => {
    page = await mount(
      <Table />,
      handlers({
        copy_ideas: (args) => (args.ids as string[]).map((id) => memoryRecord({ id: `copy-${id}`, name: ideas.find((i) => i.id === id)!.name, project_id: 2 })),
        archive: () => null,
      }),
    );
    await page.settle(() => page.$$('[data-row]').length === 5);
    for (const id of ['acc', 'web', 'glob']) await page.click(`[data-row="${id}"] input[type=checkbox]`);
    expect(page.text('.table-bulk > span')).toBe('3 selected');
    const bulkButtons = () => page.$$('.table-bulk button').map((b) => b.textContent);
    expect(bulkButtons()).toEqual(['Copy to…', 'Move to…', 'Share with…', 'Make global', 'Discard', '']);
    page.$$('.table-bulk button')[1].click();
    await page.flush();
    expect(page.text('.row-menu-title')).toBe('Move to…');
    await page.click('.row-menu [data-project="2"]');
    await page.settle(() => page.toasts.length > 0);
    expect(page.$('.table-bulk')).toBeNull();
    expect(page.shell.calls.filter((c) => c.name !== 'ideas' && c.name !== 'cairn_map').map((c) => [c.name, c.args])).toEqual([
      ['copy_ideas', { ids: ['acc'], project: 2 }],
      ['archive', { id: 'acc' }],
    ]);
    expect(page.toasts[0].message).toBe('“Prefer WAL” moved to web');
  });

  it('copies the ticked ideas that are not global', async () => {
    page = await mount(<Table />, handlers({ copy_ideas: () => [] }));
    await page.settle(() => page.$$('[data-row]').length === 5);
    for (const id of ['new', 'glob']) await page.click(`[data-row="${id}"] input[type=checkbox]`);
    expect(page.$$('.table-bulk button').map((b) => b.textContent)).toEqual(['Accept 1', 'Copy to…', 'Move to…', 'Make global', 'Discard', '']);
    page.$$('.table-bulk button')[1].click();
    await page.flush();
    await page.click('.row-menu [data-project="2"]');
    await page.settle(() => page.toasts.length > 0);
    expect(page.shell.calls.find((c) => c.name === 'copy_ideas')?.args).toEqual({ ids: ['new'], project: 2 });
    expect(page.toasts[0].message).toContain('web');
  });
});

describe('TableView sections', () => {
  const open = async (selector: string) => {
    await page.click(selector);
    return page.$$('.row-menu [role=menuitem]').map((b) => b.textContent);
  };

  it('renames a group from its band: Enter saves, Escape cancels, an unchanged name is not sent', async () => {
    page = await mount(<Table map={grouped} />, { ...handlers(), cairn_map: () => grouped, rename_group: () => null });
    await page.settle(() => page.$$('[data-row]').length === 5);
    const field = () => page.$('.table-band-field') as HTMLInputElement;
    const key = async (name: string) => {
      field().dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
      await page.flush();
    };
    await page.click('.table-band-name');
    expect([field().value, field().maxLength]).toEqual(['Backend', 60]);
    field().value = 'Servers';
    await key('Escape');
    expect(page.text('.table-band-name')).toBe('Backend');
    await page.click('.table-band-name');
    await key('Enter');
    await page.click('.table-band-name');
    field().value = 'Servers ';
    field().dispatchEvent(new Event('input', { bubbles: true }));
    field().blur();
    await page.flush();
    expect(page.shell.calls.filter((c) => c.name === 'rename_group').map((c) => c.args)).toEqual([{ project: 1, name: 'Servers ' }]);
  });

  it('gives projects and chats their menus, and removes a selected chat through the dialog', async () => {
    const selections: Array<string | null> = [];
    page = await mount(<Table map={grouped} selected="c1" onSelect={(id) => selections.push(id)} />, {
      ...handlers(),
      cairn_map: () => grouped,
      preview_remove_chat: () => ({ chats: 1, ideas: 1, proposed: 0, global: 0 }),
      remove_chat: () => null,
    });
    await page.settle(() => page.$$('[data-row]').length === 5);
    expect(await open('[data-section="p1"] .row-menu-trigger')).toEqual(['Open the project', 'Connect with…', 'Leave Backend', 'Remove']);
    await page.click('.row-menu [role=menuitem]:nth-child(2)');
    expect(page.$$('.row-menu [data-project]').map((b) => b.textContent)).toEqual(['cli']);
    await page.click('[data-section="p1"] .row-menu-trigger');
    expect(await open('[data-section="p4"] .row-menu-trigger')).toEqual(['Open the project', 'Connect with…', 'Remove']);
    await page.click('.row-menu [role=menuitem]:nth-child(2)');
    expect(page.$$('.row-menu [data-project]').map((b) => b.textContent)).toEqual(['apiBackend', 'webBackend']);
    await page.click('[data-section="p4"] .row-menu-trigger');
    expect(await open('[data-section="p3"] .row-menu-trigger')).toEqual(['Open the project', 'Remove']);
    await page.click('[data-section="p3"] .row-menu-trigger');

    expect(await open('[data-row="acc"] .table-chat-cell .row-menu-trigger')).toEqual(['Show the chat', 'Share the chat with…', 'Remove']);
    await page.click('.row-menu .danger');
    await page.settle(() => !(page.$('.dialog .button.danger') as HTMLButtonElement | null)?.disabled);
    await page.click('.dialog .button.danger');
    expect(page.shell.calls.find((c) => c.name === 'remove_chat')?.args).toEqual({ id: 'c1' });
    expect(selections).toEqual([null]);
    expect(page.$('.dialog')).toBeNull();
  });
});

describe("TableView's full map", () => {
  // The full map (every project and chat) only completes the rows; asked as the table was put in place, its answer
  // was taken in on the page's main thread before the first rows could be drawn.
  it('is read once the first rows are on the page, and completes them', async () => {
    const full = mapOf({ projects: [...data.projects, project(4, 'cli')], chats: [...data.chats, chat('c9', 4)], shares: data.shares });
    const late = memoryRecord({ id: 'late', name: 'From a project without ideas', project_id: 4, origin_session: 'c9' });
    const rowsAtRead: number[] = [];
    page = await mount(
      <Table />,
      handlers({
        ideas: () => ({ ideas: [...ideas, late] }),
        cairn_map: (args) => {
          expect(args).toEqual({ filter: { days: null, include_empty: true } });
          rowsAtRead.push(document.querySelectorAll('.table-row').length);
          return full;
        },
      }),
    );
    await page.settle(() => page.text('[data-row="late"] .table-chat-title') === 'Chat c9');
    expect(rowsAtRead).toEqual([6]);
    expect(page.text('[data-row="late"] .table-chat-title')).toBe('Chat c9');
  });
});
