// The review tab: the project's proposed ideas, each with the chat it came from, to accept or discard.
// Discarding offers Undo, which sends the idea back to review.

import { discardWithUndo, runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { Icon } from '../ui/Icons';
import { MemoryRow } from '../ui/MemoryRow';

export function ProjectReview({ ideas, chatTitles }: { ideas: Memory[]; chatTitles: Record<string, string> }) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  return (
    <div class="project-review">
      {ideas.map((idea) => (
        <div class="review-item" key={idea.id}>
          <div class="review-chat muted small">
            {(idea.origin_session && chatTitles[idea.origin_session]) || t('project.otherChat')}
          </div>
          <MemoryRow
            memory={idea}
            hideStatus
            hideScope
            actions={
              <>
                <button
                  type="button"
                  class="button small primary"
                  title={t('idea.acceptHint')}
                  onClick={() => void runAction(deps, () => commands.approve(idea.id), t('idea.toast.accepted'))}
                >
                  <Icon name="check" size={12} />
                  {t('idea.accept')}
                </button>
                <button
                  type="button"
                  class="button small"
                  title={t('idea.discardHint')}
                  onClick={() => void discardWithUndo(deps, commands, [idea], t('idea.toast.discarded'))}
                >
                  {t('idea.discard')}
                </button>
              </>
            }
          />
        </div>
      ))}
    </div>
  );
}
