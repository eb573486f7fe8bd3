import { describe, expect, it } from 'vitest';
import { discardWithUndo, runAction, type ActionDeps } from './actions';
import type { ToastAction } from './context';
import { makeTranslator } from '../i18n/translate';
import { recordingCommands } from '../testing/recorder';

function deps() {
  const toasts: Array<{ message: string; error: boolean; action?: ToastAction }> = [];
  let refreshes = 0;
  const value: ActionDeps = {
    refresh: () => refreshes++,
    toast: (message, error = false, action) => toasts.push({ message, error, action }),
    t: makeTranslator('en', true),
  };
  return { value, toasts, refreshes: () => refreshes };
}

describe('runAction', () => {
  it('refreshes, toasts the message and hands back the result', async () => {
    const d = deps();
    expect(await runAction(d.value, () => Promise.resolve(42), 'Done')).toBe(42);
    expect(d.refreshes()).toBe(1);
    expect(d.toasts).toEqual([{ message: 'Done', error: false, action: undefined }]);
  });

  it('refreshes without a toast when no message is given', async () => {
    const d = deps();
    await runAction(d.value, () => Promise.resolve(null));
    expect(d.refreshes()).toBe(1);
    expect(d.toasts).toEqual([]);
  });

  it('shows the command error as an error toast and does not refresh', async () => {
    const d = deps();
    const result = await runAction(d.value, () => Promise.reject('memory m1 not found'), 'Done');
    expect(result).toBeUndefined();
    expect(d.refreshes()).toBe(0);
    expect(d.toasts).toEqual([{ message: 'Something went wrong: memory m1 not found', error: true, action: undefined }]);
  });
});

describe('discardWithUndo', () => {
  const ideas = [
    { id: 'm1', status: 'new' },
    { id: 'm2', status: 'pinned' },
    { id: 'm3', status: 'reviewed' },
  ];

  it('archives every idea, then Undo gives each its earlier status back', async () => {
    const d = deps();
    const { commands, calls } = recordingCommands();
    expect(await discardWithUndo(d.value, commands, ideas, 'Ideas discarded')).toBe(true);
    expect(calls).toEqual(ideas.map((i) => ({ name: 'archive', args: { id: i.id } })));
    expect(d.refreshes()).toBe(1);
    const [toast] = d.toasts;
    expect(toast.message).toBe('Ideas discarded');
    expect(toast.action?.label).toBe('Undo');

    calls.length = 0;
    await toast.action!.run();
    expect(calls).toEqual([
      { name: 'propose', args: { id: 'm1' } },
      { name: 'set_pinned', args: { id: 'm2', pinned: true } },
      { name: 'restore', args: { id: 'm3' } },
    ]);
    expect(d.refreshes()).toBe(2);
    expect(d.toasts[1]).toEqual({ message: 'Undone', error: false, action: undefined });
  });

  it('keeps the statuses from before the discard even when the list changes afterwards', async () => {
    const d = deps();
    const { commands, calls } = recordingCommands();
    const list = [{ id: 'm1', status: 'new' }];
    await discardWithUndo(d.value, commands, list, 'x');
    list[0].status = 'archived';
    calls.length = 0;
    await d.toasts[0].action!.run();
    expect(calls).toEqual([{ name: 'propose', args: { id: 'm1' } }]);
  });

  it('shows the error and does not refresh when an archive fails', async () => {
    const d = deps();
    const { commands } = recordingCommands((call) =>
      call.args.id === 'm2' ? Promise.reject('database is locked') : Promise.resolve(null),
    );
    expect(await discardWithUndo(d.value, commands, ideas, 'x')).toBe(false);
    expect(d.refreshes()).toBe(0);
    expect(d.toasts).toEqual([{ message: 'Something went wrong: database is locked', error: true, action: undefined }]);
  });
});
