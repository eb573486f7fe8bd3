import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import type { Overview } from '../shell/records';
import { recordingCommands } from '../testing/recorder';
import type { ToastAction } from '../app/context';
import { pasteIdeas, pasteTargets, sourceProject } from './paste';

const t = makeTranslator('en', false);
const project = (id: number, name: string) => ({
  id,
  name,
  root: `/${name}`,
  private: false,
  topics: [],
  memories: 0,
  new_memories: 0,
  last_seen_at: null,
});
const overview = { projects: [project(1, 'web'), project(2, 'api'), project(3, 'app')] } as unknown as Overview;
const clipped = (id: string, project_id: number | null) => ({ id, project_id });

describe('where the clip can go', () => {
  const cases: Array<[name: string, clip: ReturnType<typeof clipped>[], shown: number | null, here: number | null, others: number[]]> = [
    ['from one project, shown elsewhere', [clipped('a', 1)], 2, 2, [3]],
    ['shown in its own project: no paste here', [clipped('a', 1), clipped('b', 1)], 1, null, [2, 3]],
    ['from two projects, shown in one of them', [clipped('a', 1), clipped('b', 2)], 1, 1, [2, 3]],
    ['no project shown', [clipped('a', 1)], null, null, [2, 3]],
    ['a shown project the overview does not list', [clipped('a', 1)], 9, null, [2, 3]],
  ];
  for (const [name, clip, shown, here, others] of cases) {
    it(name, () => {
      const targets = pasteTargets(clip, shown, overview);
      expect(targets.here?.id ?? null).toBe(here);
      expect(targets.others.map((p) => p.id)).toEqual(others);
    });
  }

  it('knows a single source project only', () => {
    expect(sourceProject([clipped('a', 1), clipped('b', 1)])).toBe(1);
    expect(sourceProject([clipped('a', 1), clipped('b', 2)])).toBeNull();
    expect(sourceProject([])).toBeNull();
  });
});

describe('pasteIdeas', () => {
  function deps() {
    const toasts: Array<{ message: string; error?: boolean; action?: ToastAction }> = [];
    let refreshed = 0;
    return {
      deps: { t, refresh: () => void (refreshed += 1), toast: (message: string, error?: boolean, action?: ToastAction) => void toasts.push({ message, error, action }) },
      toasts,
      refreshed: () => refreshed,
    };
  }

  it('copies, toasts with Undo, and Undo discards every copy together', async () => {
    const { commands, calls } = recordingCommands(({ name }) =>
      Promise.resolve(name === 'copy_ideas' ? [{ id: 'c1' }, { id: 'c2' }] : null),
    );
    const { deps: d, toasts, refreshed } = deps();
    expect(await pasteIdeas(d, commands, [clipped('a', 1), clipped('b', 1)], { id: 2, name: 'api' })).toBe(true);
    expect(calls[0]).toEqual({ name: 'copy_ideas', args: { ids: ['a', 'b'], project: 2 } });
    expect(toasts[0].message).toBe('2 ideas pasted in api');
    await toasts[0].action!.run();
    expect(calls.slice(1)).toEqual([
      { name: 'archive', args: { id: 'c1' } },
      { name: 'archive', args: { id: 'c2' } },
    ]);
    expect(refreshed()).toBe(2);
  });

  it('says so when the project already has the ideas', async () => {
    const { commands } = recordingCommands(() => Promise.resolve([]));
    const { deps: d, toasts } = deps();
    expect(await pasteIdeas(d, commands, [clipped('a', 1)], { id: 1, name: 'web' })).toBe(false);
    expect(toasts).toEqual([{ message: 'web already has these ideas', error: undefined, action: undefined }]);
  });

  it('shows the command error and refreshes nothing on failure', async () => {
    const { commands } = recordingCommands(() => Promise.reject('project 7 not found'));
    const { deps: d, toasts, refreshed } = deps();
    expect(await pasteIdeas(d, commands, [clipped('a', 1)], { id: 7, name: 'x' })).toBe(false);
    expect(toasts[0]).toMatchObject({ message: 'Something went wrong: project 7 not found', error: true });
    expect(refreshed()).toBe(0);
  });

  it('says one idea was pasted', async () => {
    const { commands } = recordingCommands(() => Promise.resolve([{ id: 'c1' }]));
    const { deps: d, toasts } = deps();
    await pasteIdeas(d, commands, [clipped('a', 1)], { id: 2, name: 'api' });
    expect(toasts[0].message).toBe('Idea pasted in api');
  });
});
