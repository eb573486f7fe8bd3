// One proposed idea in the review list: what it is and when it came, its name (opens the drawer), the
// description, the cleaned body clamped to about three lines, and Accept, Global and Discard with their keys.
// A card draws again only when its idea, its place or its focus changes: J moves the focus between two cards,
// and the other cards of the window (their Markdown parsed anew) need not be drawn again for it.

import { Component } from 'preact';
import { useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { relativeTime } from '../i18n/format';
import type { Memory } from '../shell/records';
import { MarkdownText } from '../ui/MarkdownText';
import { cleanBody, needsClamp } from './reviewLogic';

/** What a card's buttons do; one object for the whole list, so it never makes a card draw again. */
export interface CardActions {
  focus: (index: number) => void;
  open: (idea: Memory) => void;
  accept: (idea: Memory) => void;
  global: (idea: Memory) => void;
  discard: (idea: Memory) => void;
}

export interface ReviewCardProps {
  idea: Memory;
  /** The card's place in the keyboard order. */
  index: number;
  focused: boolean;
  actions: CardActions;
}

function KeyCap({ children }: { children: string }) {
  return (
    <span class="keycap" aria-hidden="true">
      {children}
    </span>
  );
}

function Card({ idea, index, focused, actions }: ReviewCardProps) {
  const { t } = useLanguage();
  const onFocus = () => actions.focus(index);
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
      <button type="button" class="review-card-name" title={t('review.edit')} onClick={stop(() => actions.open(idea))}>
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
        <button type="button" class="button primary" title={t('idea.acceptHint')} onClick={stop(() => actions.accept(idea))}>
          {t('idea.accept')}
          <KeyCap>A</KeyCap>
        </button>
        {idea.scope !== 'global' && (
          <button type="button" class="button" title={t('idea.globalHint')} onClick={stop(() => actions.global(idea))}>
            {t('idea.global')}
            <KeyCap>G</KeyCap>
          </button>
        )}
        <button type="button" class="button danger" title={t('idea.discardHint')} onClick={stop(() => actions.discard(idea))}>
          {t('idea.discard')}
          <KeyCap>D</KeyCap>
        </button>
      </div>
    </article>
  );
}

// A class only for shouldComponentUpdate: a card draws again when its idea, place, focus or the list's actions
// change, not with every render of the list.
export class ReviewCard extends Component<ReviewCardProps> {
  override shouldComponentUpdate(next: ReviewCardProps) {
    const was = this.props;
    return was.idea !== next.idea || was.index !== next.index || was.focused !== next.focused || was.actions !== next.actions;
  }

  override render(props: ReviewCardProps) {
    return <Card {...props} />;
  }
}
