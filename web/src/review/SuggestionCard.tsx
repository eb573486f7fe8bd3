// A merge or promote suggestion: the same idea in several places. The user picks the one to keep (the most
// used by default, the most recently updated on a tie) and merges the others into it, makes it global, or
// dismisses the suggestion.

import { useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useApp, useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { ScopeChip } from '../ui/chips';
import { Icon } from '../ui/Icons';
import { defaultKeep, MEMBERS_SHOWN, shownMembers, suggestionIds } from './reviewLogic';

export interface Suggestion {
  key: string;
  kind: 'merge' | 'promote' | string;
  memories: Memory[];
  projects: string[];
}

export function SuggestionCard({ suggestion }: { suggestion: Suggestion }) {
  const app = useApp();
  const { t } = useLanguage();
  const deps = useActionDeps();
  const members = suggestion.memories;
  const [picked, setPicked] = useState<string | null>(null);
  const keep = members.find((member) => member.id === picked) ?? defaultKeep(members);
  const [busy, setBusy] = useState(false);
  const promote = suggestion.kind === 'promote';

  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    await runAction(deps, action);
    setBusy(false);
  };
  const ids = () => suggestionIds(keep!.id, members);
  // A suggestion can gather thousands of look-alike ideas: the first few are listed (and the kept one),
  // "More" lists them all. The merge or promote still sends every member.
  const [unfolded, setUnfolded] = useState(false);
  const listed = shownMembers(members, keep?.id ?? null, unfolded);
  const merge = () => run(() => commands.merge(keep!.id, ids()));
  return (
    <article class="suggestion-card" data-suggestion={suggestion.key}>
      <header class="suggestion-head">
        <Icon name={promote ? 'global' : 'merge'} />
        <div>
          <div class="suggestion-title">
            {promote ? t('suggest.promote', { projects: suggestion.projects.join(', ') }) : t('suggest.merge')}
          </div>
          <div class="suggestion-body">{promote ? t('suggest.promoteBody') : t('suggest.mergeBody')}</div>
        </div>
      </header>
      <div class="suggestion-members" role="radiogroup" aria-label={t('suggest.keep')}>
        {listed.map((member) => (
          <div class={member.id === keep?.id ? 'suggestion-member kept' : 'suggestion-member'} key={member.id}>
            <button
              type="button"
              role="radio"
              class="suggestion-option"
              aria-checked={member.id === keep?.id}
              onClick={() => setPicked(member.id)}
            >
              <span class="radio-mark" aria-hidden="true" />
              <span class="suggestion-member-text">
                <span class="suggestion-member-name">{member.name}</span>
                {member.description && <span class="suggestion-member-description">{member.description}</span>}
                <span>
                  <ScopeChip memory={member} />
                </span>
              </span>
            </button>
            <button type="button" class="icon-button" aria-label="Open" onClick={() => app.openMemory(member.id)}>
              <Icon name="open" />
            </button>
          </div>
        ))}
        {members.length > MEMBERS_SHOWN + 1 && (
          <button type="button" class="link-button muted suggestion-more" aria-expanded={unfolded} onClick={() => setUnfolded(!unfolded)}>
            {unfolded ? t('review.less') : `${t('review.more')} (+${members.length - listed.length})`}
          </button>
        )}
      </div>
      <footer class="suggestion-foot">
        <span class="suggestion-keep">{keep ? `${t('suggest.keep')}: ${keep.name}` : ''}</span>
        <span class="suggestion-buttons">
          <button
            type="button"
            class="button"
            disabled={busy}
            onClick={() => run(() => commands.dismissSuggestion(suggestion.key))}
          >
            {t('suggest.dismiss')}
          </button>
          {promote ? (
            <>
              <button type="button" class="button" disabled={busy || !keep} onClick={merge}>
                {t('suggest.doMerge')}
              </button>
              <button
                type="button"
                class="button primary"
                disabled={busy || !keep}
                onClick={() => run(() => commands.promote(keep!.id, ids()))}
              >
                {t('suggest.doPromote')}
              </button>
            </>
          ) : (
            <button type="button" class="button primary" disabled={busy || !keep} onClick={merge}>
              {t('suggest.doMerge')}
            </button>
          )}
        </span>
      </footer>
    </article>
  );
}
