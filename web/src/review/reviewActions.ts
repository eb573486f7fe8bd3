// The review list's actions over the page's command layer: accept with an Undo that proposes the ideas again,
// make global, and discard with the shared Undo.

import { discardWithUndo, failureText, runAction, type ActionDeps } from '../app/actions';
import type { Commands } from '../shell/commands';
import type { Memory } from '../shell/records';

type Idea = Pick<Memory, 'id' | 'status'>;

/** Accepts every idea at once; Undo sends each back to review. A failure is an error toast and no refresh. */
export async function acceptIdeas(deps: ActionDeps, commands: Commands, ideas: readonly Idea[]): Promise<boolean> {
  const ids = ideas.map((idea) => idea.id);
  try {
    await Promise.all(ids.map((id) => commands.approve(id)));
  } catch (error) {
    deps.toast(failureText(deps.t, error), true);
    return false;
  }
  deps.refresh();
  const message = ids.length === 1 ? deps.t('idea.toast.accepted') : deps.t('review.acceptedN', { n: ids.length });
  deps.toast(message, false, {
    label: deps.t('common.undo'),
    run: () => runAction(deps, () => Promise.all(ids.map((id) => commands.propose(id))), deps.t('share.undone')),
  });
  return true;
}

export function makeIdeaGlobal(deps: ActionDeps, commands: Commands, idea: Idea) {
  return runAction(deps, () => commands.makeGlobal(idea.id), deps.t('idea.toast.global'));
}

export function discardIdeas(deps: ActionDeps, commands: Commands, ideas: readonly Idea[]) {
  const message = ideas.length === 1 ? deps.t('idea.toast.discarded') : deps.t('project.toast.discardedAll');
  return discardWithUndo(deps, commands, ideas, message);
}
