// The action runner and discard-with-undo: how every screen runs a command that changes something. On success
// the page refreshes (every open screen reloads); on failure the user sees the command's own error text.

import type { Commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import type { Translator } from '../i18n/translate';
import type { ToastFn } from './context';
import { failureText, isUnreachable } from './failure';

export { failureText };

export interface ActionDeps {
  refresh: () => void;
  toast: ToastFn;
  t: Translator;
}

/**
 * Awaits the action; on success refreshes, toasts the message when one is given and hands back the result.
 * On failure shows the error toast and hands back undefined, which callers treat as failure. When the program
 * was not reached at all, the toast offers to try the same action again.
 */
export async function runAction<T>(
  deps: ActionDeps,
  action: () => Promise<T>,
  message?: string,
): Promise<T | undefined> {
  let result: T;
  try {
    result = await action();
  } catch (error) {
    const retry = isUnreachable(error)
      ? { label: deps.t('common.retry'), run: () => void runAction(deps, action, message) }
      : undefined;
    deps.toast(failureText(deps.t, error), true, retry);
    return undefined;
  }
  deps.refresh();
  if (message) deps.toast(message);
  return result;
}

type StatusIdea = Pick<Memory, 'id' | 'status'>;

/** Gives an idea its earlier status back: proposed ideas return to review, pinned ones stay pinned. */
export function restoreStatus(commands: Commands, idea: StatusIdea): Promise<unknown> {
  if (idea.status === 'new') return commands.propose(idea.id);
  if (idea.status === 'pinned') return commands.setPinned(idea.id, true);
  return commands.restore(idea.id);
}

/** Discards every idea at once, then offers Undo, which gives each idea its earlier status back. */
export async function discardWithUndo(
  deps: ActionDeps,
  commands: Commands,
  ideas: readonly StatusIdea[],
  message: string,
): Promise<boolean> {
  const earlier = ideas.map((idea) => ({ id: idea.id, status: idea.status }));
  try {
    await Promise.all(earlier.map((idea) => commands.archive(idea.id)));
  } catch (error) {
    deps.toast(failureText(deps.t, error), true);
    return false;
  }
  deps.refresh();
  deps.toast(message, false, {
    label: deps.t('common.undo'),
    run: () =>
      runAction(deps, () => Promise.all(earlier.map((idea) => restoreStatus(commands, idea))), deps.t('share.undone')),
  });
  return true;
}
