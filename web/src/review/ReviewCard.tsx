// One proposed idea in the review list: what it is and when it came, its name (opens the drawer), the
// description, the cleaned body clamped to about three lines, and Accept, Global and Discard with their keys.

import { useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { relativeTime } from '../i18n/format';
import type { Memory } from '../shell/records';
import { MarkdownText } from '../ui/MarkdownText';
import { cleanBody, needsClamp } from './reviewLogic';

export interface ReviewCardProps {
  idea: Memory;
  focused: boolean;
  onFocus: () => void;
  onOpen: () => void;
  onAccept: () => void;
  onGlobal: () => void;
  onDiscard: () => void;
}

function KeyCap({ children }: { children: string }) {
  return (
    <span class="keycap" aria-hidden="true">
      {children}
    </span>
  );
}

export function ReviewCard({ idea, focused, onFocus, onOpen, onAccept, onGlobal, onDiscard }: ReviewCardProps) {
  const { t } = useLanguage();
  const [expanded, setExpanded] = useState(false);
  const body = cleanBody(idea.body, idea.description);
  const clamp = needsClamp(body);
  const stop = (run: () => void) => (event: Event) => {
    event.stopPropagation();
    onFocus();
    run();
  };
  let meta = t(`type.${idea.type}`);
  if (idea.scope === 'topic' && idea.topic) meta += ` · # ${idea.topic}`;
  meta += ` · ${relativeTime(t, idea.created_at)}`;
  return (
    <article
      class={focused ? 'review-card focused' : 'review-card'}
      data-memory={idea.id}
      aria-current={focused ? 'true' : undefined}
      onClick={onFocus}
    >
      <div class="review-card-meta">{meta}</div>
      <button type="button" class="review-card-name" title={t('review.edit')} onClick={stop(onOpen)}>
        {idea.name}
      </button>
      {idea.description && <div class="review-card-description selectable">{idea.description}</div>}
      {body && (
        <div class="review-card-body">
          <MarkdownText text={body} class={clamp && !expanded ? 'clamped' : undefined} />
          {clamp && (
            <button type="button" class="link-button muted" onClick={stop(() => setExpanded(!expanded))}>
              {expanded ? t('review.less') : t('review.more')}
            </button>
          )}
        </div>
      )}
      <div class="review-card-actions">
        <button type="button" class="button primary" title={t('idea.acceptHint')} onClick={stop(onAccept)}>
          {t('idea.accept')}
          <KeyCap>A</KeyCap>
        </button>
        {idea.scope !== 'global' && (
          <button type="button" class="button" title={t('idea.globalHint')} onClick={stop(onGlobal)}>
            {t('idea.global')}
            <KeyCap>G</KeyCap>
          </button>
        )}
        <button type="button" class="button danger" title={t('idea.discardHint')} onClick={stop(onDiscard)}>
          {t('idea.discard')}
          <KeyCap>D</KeyCap>
        </button>
      </div>
    </article>
  );
}
