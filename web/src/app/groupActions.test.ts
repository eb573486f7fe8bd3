import { describe, expect, it } from 'vitest';
import { groupActions, movedIdeas, shareToast } from './groupActions';
import type { ToastAction } from './context';
import { makeTranslator } from '../i18n/translate';
import { recordingCommands, type Call } from '../testing/recorder';
import type { CairnMap, MapProject } from '../shell/records';

const project = (id: number, name: string, isPrivate = false): MapProject => ({
  id,
  root: `/w/${name}`,
  name,
  private: isPrivate,
  topics: [],
  chats: 0,
  proposed: 0,
  accepted: 0,
  shared_in: 0,
});

// P (1) is in a group of three with 2 and 3; Q (4) stands alone; S (5) is private.
const data: Pick<CairnMap, 'projects' | 'links' | 'groups'> = {
  projects: [project(1, 'P'), project(2, 'two'), project(3, 'three'), project(4, 'Q'), project(5, 'S', true)],
  links: [
    { a: 1, b: 2 },
    { a: 2, b: 3 },
  ],
  groups: [{ anchor: 1, projects: [1, 2, 3], number: 1, name: 'Core' }],
};

function setup(answer: (call: Call) => unknown = () => null) {
  const { commands, calls } = recordingCommands((call) => {
    try {
      return Promise.resolve(answer(call));
    } catch (error) {
      return Promise.reject(error);
    }
  });
  const toasts: Array<{ message: string; error: boolean; action?: ToastAction }> = [];
  let refreshes = 0;
  const joined: Array<Set<number>> = [];
  const actions = groupActions(
    data,
    {
      commands,
      refresh: () => refreshes++,
      toast: (message, error = false, action) => toasts.push({ message, error, action }),
      t: makeTranslator('en', true),
    },
    (members) => joined.push(members),
  );
  return { actions, calls, toasts, joined, refreshes: () => refreshes };
}

const names = (calls: Call[]) => calls.map((c) => `${c.name} ${JSON.stringify(c.args)}`);

describe('groupActions: joining and leaving', () => {
  it('leaves the old group, then links; Undo unlinks and restores exactly the links of the leave answer', async () => {
    const s = setup((call) => (call.name === 'leave_group' ? { removed: [[1, 2]], added: [] } : null));
    expect(await s.actions.joinGroup(1, 4)).toBe(true);
    expect(names(s.calls)).toEqual(['leave_group {"id":1}', 'link_projects {"a":1,"b":4}']);
    expect(s.joined).toEqual([new Set([1, 2, 3, 4])]);
    expect(s.toasts.at(-1)!.message).toBe('Connected P and Q');
    s.calls.length = 0;
    await s.toasts.at(-1)!.action!.run();
    expect(names(s.calls)).toEqual(['unlink_projects {"a":1,"b":4}', 'link_projects {"a":1,"b":2}']);
    expect(s.toasts.at(-1)!.message).toBe('Undone');
  });

  it('restores the links a leave added and removed, in that order', async () => {
    const s = setup((call) => (call.name === 'leave_group' ? { removed: [[1, 2], [2, 3]], added: [[2, 3]] } : null));
    await s.actions.leaveGroup(2);
    expect(s.toasts.at(-1)!.message).toBe('two left Core');
    s.calls.length = 0;
    await s.toasts.at(-1)!.action!.run();
    expect(names(s.calls)).toEqual(['unlink_projects {"a":2,"b":3}', 'link_projects {"a":1,"b":2}', 'link_projects {"a":2,"b":3}']);
  });

  it('joins a single project into a group by its label', async () => {
    const s = setup();
    await s.actions.joinGroup(4, 2);
    expect(names(s.calls)).toEqual(['link_projects {"a":4,"b":2}']);
    expect(s.toasts.at(-1)!.message).toBe('Q joined Core');
  });

  const refused: Array<[string, number, number, string, boolean]> = [
    ['a private project', 4, 5, "Private projects can't be connected", true],
    ['itself', 4, 4, "Private projects can't be connected", true],
    ['a member of its own group', 1, 3, 'Already connected', false],
  ];
  for (const [name, a, b, message, error] of refused) {
    it(`refuses to link with ${name} without a command`, async () => {
      const s = setup();
      expect(await s.actions.joinGroup(a, b)).toBe(false);
      expect(s.calls).toEqual([]);
      expect(s.toasts).toEqual([{ message, error, action: undefined }]);
    });
  }

  it('keeps a leave that succeeded when the link fails, refreshes and shows the error', async () => {
    const s = setup((call) => {
      if (call.name === 'link_projects') throw 'database is locked';
      return { removed: [[1, 2]], added: [] };
    });
    expect(await s.actions.joinGroup(1, 4)).toBe(false);
    expect(names(s.calls)).toEqual(['leave_group {"id":1}', 'link_projects {"a":1,"b":4}']);
    expect(s.refreshes()).toBe(1);
    expect(s.toasts).toEqual([{ message: 'Something went wrong: database is locked', error: true, action: undefined }]);
  });

  it('labels a group by its name, else by its number', () => {
    const s = setup();
    expect(s.actions.groupLabel([3])).toBe('Core');
    const unnamed = groupActions({ ...data, groups: [{ anchor: 1, projects: [1, 2, 3], number: 4, name: null }] }, {
      commands: recordingCommands().commands,
      refresh: () => {},
      toast: () => {},
      t: makeTranslator('en', true),
    });
    expect(unnamed.groupLabel([2])).toBe('Group 4');
    expect(unnamed.groupLabel([4])).toBe('Group 1');
  });

  it('renames only when the text differs from the label', async () => {
    const s = setup();
    await s.actions.renameGroup([1, 2, 3], '  Core ');
    expect(s.calls).toEqual([]);
    await s.actions.renameGroup([1, 2, 3], ' Platform');
    expect(names(s.calls)).toEqual(['rename_group {"project":1,"name":" Platform"}']);
  });
});

describe('groupActions: sharing, copying and moving', () => {
  const nameOf = (id: number) => ({ 4: 'Q', 2: 'two' })[id] ?? '?';
  const toastCases: Array<[string, ReturnType<typeof shareToast>, unknown]> = [
    ['one idea with its name', shareToast([{ memory_id: 'm1', project_id: 4 }], nameOf, 'Use WAL'), { key: 'share.done', params: { idea: 'Use WAL', names: 'Q' } }],
    ['one idea without a name', shareToast([{ memory_id: 'm1', project_id: 4 }, { memory_id: 'm1', project_id: 2 }], nameOf), { key: 'share.doneOne', params: { names: 'Q, two' } }],
    ['several ideas', shareToast([{ memory_id: 'm1', project_id: 4 }, { memory_id: 'm2', project_id: 4 }], nameOf, 'x'), { key: 'share.doneMany', params: { n: 2, names: 'Q' } }],
  ];
  for (const [name, got, want] of toastCases) it(`picks the share toast for ${name}`, () => expect(got).toEqual(want));

  it('says "already" without Undo when nothing new was shared', async () => {
    const s = setup();
    await s.actions.shareNow(() => Promise.resolve([]));
    expect(s.toasts).toEqual([{ message: makeTranslator('en', true)('share.already'), error: false, action: undefined }]);
  });

  it('undoes a share by unsharing exactly the answered pairs', async () => {
    const s = setup();
    const answer = [{ memory_id: 'm1', project_id: 4 }];
    await s.actions.shareNow(() => Promise.resolve(answer), 'Use WAL');
    await s.toasts[0].action!.run();
    expect(names(s.calls)).toEqual(['unshare {"shares":[{"memory_id":"m1","project_id":4}]}']);
  });

  it('moves nothing when the target already has ideas of those names', async () => {
    const s = setup((call) => (call.name === 'copy_ideas' ? [] : null));
    await s.actions.moveTo(
      [
        { id: 'a', name: 'Foo ', status: 'reviewed' },
        { id: 'b', name: 'foo', status: 'new' },
      ],
      4,
    );
    expect(names(s.calls)).toEqual(['copy_ideas {"ids":["a","b"],"project":4}']);
    expect(s.toasts.at(-1)!.message).toBe(makeTranslator('en', true)('clip.nothing', { name: 'Q' }));
  });

  it('moves the matching ideas and Undo gives them their status back before deleting the copies', async () => {
    const s = setup((call) => (call.name === 'copy_ideas' ? [{ id: 'c1', name: 'Foo' }] : null));
    await s.actions.moveTo(
      [
        { id: 'a', name: ' foo', status: 'new' },
        { id: 'b', name: 'Bar', status: 'reviewed' },
      ],
      4,
    );
    expect(names(s.calls).slice(1)).toEqual(['archive {"id":"a"}']);
    s.calls.length = 0;
    await s.toasts.at(-1)!.action!.run();
    expect(names(s.calls)).toEqual(['propose {"id":"a"}', 'archive {"id":"c1"}', 'delete_idea {"id":"c1"}']);
  });

  it('matches two same-named ideas to copies first come, first matched', () => {
    const ideas = [{ name: 'X', id: 1 }, { name: 'x ', id: 2 }];
    expect(movedIdeas(ideas, [{ name: 'x' }]).map((i) => i.id)).toEqual([1]);
  });
});
