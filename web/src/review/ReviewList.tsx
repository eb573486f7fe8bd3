// The keyboard-driven list of proposed ideas, grouped by the chat they came from. It serves the inbox (every
// project, with a project filter) and a project's review tab (one project). J/K move, A accepts, G makes
// global, D discards, E or Enter opens the drawer; the keys are the window's, but only while nothing above the
// list (a dialog, the drawer) or a field takes them.

import '../ui/pageParts.css';
import './review.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import { pageKeysBlocked } from '../app/pageKeys';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { ReviewCard } from './ReviewCard';
import { acceptIdeas, discardIdeas, makeIdeaGlobal } from './reviewActions';
import {
  clampCursor,
  effectiveFilter,
  groupIdeas,
  keyboardOrder,
  projectOptions,
  reviewMove,
  visibleIdeas,
} from './reviewLogic';

export interface ReviewListProps {
  ideas: Memory[];
  chatTitles: Record<string, string>;
  allProjects: boolean;
}

/** Elements whose own Enter the list leaves alone: a focused button is pressed, not the card behind it. */
const OWN_ENTER = 'button, a, summary, select, [role="button"], [role="radio"], [role="tab"], [role="menuitem"]';

export function ReviewList({ ideas, chatTitles, allProjects }: ReviewListProps) {
  const app = useApp();
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [chosen, setChosen] = useState<number | null>(null);
  const [cursorAt, setCursor] = useState(0);
  const list = useRef<HTMLDivElement>(null);

  const options = projectOptions(ideas);
  const filter = effectiveFilter(chosen, options, allProjects);
  const groups = groupIdeas(visibleIdeas(ideas, filter));
  const order = keyboardOrder(groups);
  const cursor = clampCursor(cursorAt, order.length);
  const focusedId = order[cursor]?.id;

  useEffect(() => {
    if (!focusedId) return;
    const cards = list.current?.querySelectorAll<HTMLElement>('.review-card') ?? [];
    const card = [...cards].find((element) => element.dataset.memory === focusedId);
    card?.scrollIntoView?.({ block: 'nearest' });
  }, [focusedId]);

  const accept = (group: Memory[]) => acceptIdeas(deps, commands, group);
  const global = (idea: Memory) => makeIdeaGlobal(deps, commands, idea);
  const discard = (group: Memory[]) => discardIdeas(deps, commands, group);

  // The handler reads the list of this render through a ref, so it is installed once.
  const current = useRef({ order, cursor, accept, global, discard, open: app.openMemory });
  current.current = { order, cursor, accept, global, discard, open: app.openMemory };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { order, cursor, accept, global, discard, open } = current.current;
      if (order.length === 0 || pageKeysBlocked(event)) return;
      const move = reviewMove(event.key);
      if (!move) return;
      if (move === 'open' && event.key === 'Enter') {
        const target = event.target as Element | null;
        if (target?.closest?.(OWN_ENTER)) return;
      }
      event.preventDefault();
      const idea = order[cursor];
      switch (move) {
        case 'next':
          setCursor(clampCursor(cursor + 1, order.length));
          break;
        case 'previous':
          setCursor(clampCursor(cursor - 1, order.length));
          break;
        case 'accept':
          void accept([idea]);
          break;
        case 'global':
          if (idea.scope !== 'global') void global(idea);
          break;
        case 'discard':
          void discard([idea]);
          break;
        case 'open':
          open(idea.id);
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (ideas.length === 0) return null;
  const choose = (id: number | null) => {
    setChosen(id);
    setCursor(0);
  };
  const total = order.length;
  return (
    <div class="review-list" ref={list}>
      <div class="review-bar">
        <strong>{total === 1 ? t('review.leftOne') : t('review.left', { n: total })}</strong>
        <span class="review-keys">{t('review.keys')}</span>
        {total > 1 && (
          <button type="button" class="button" onClick={() => void accept(order)}>
            {t('idea.acceptAll', { n: total })}
          </button>
        )}
      </div>
      {allProjects && options.length >= 2 && (
        <div class="review-filter" role="group">
          <button type="button" class="filter-button" aria-pressed={filter === null} onClick={() => choose(null)}>
            {t('review.all')}
            <span class="count">{ideas.length}</span>
          </button>
          {options.map((option) => (
            <button
              type="button"
              key={option.id}
              class="filter-button"
              aria-pressed={filter === option.id}
              data-project={option.id}
              onClick={() => choose(option.id)}
            >
              <span class="dot" style={{ background: projectColor(option.id) }} />
              {option.name}
              <span class="count">{option.count}</span>
            </button>
          ))}
        </div>
      )}
      {groups.map((group) => (
        <section class="review-group" key={group.key}>
          <header class="review-group-head">
            {allProjects && (
              <>
                {group.projectId !== null && <span class="dot" style={{ background: projectColor(group.projectId) }} />}
                <span class="review-group-project">{group.projectName ?? '?'}</span>
                <span class="review-group-slash">/</span>
              </>
            )}
            <span class="review-group-chat">
              {group.chat === null ? t('project.otherChat') : (chatTitles[group.chat] ?? group.chat)}
            </span>
            <span class="count">{group.ideas.length}</span>
            {group.ideas.length >= 2 && (
              <span class="review-group-actions">
                <button type="button" class="button small" onClick={() => void accept(group.ideas)}>
                  {t('project.acceptChat', { n: group.ideas.length })}
                </button>
                <button type="button" class="button small danger" onClick={() => void discard(group.ideas)}>
                  {t('project.discardChat', { n: group.ideas.length })}
                </button>
              </span>
            )}
          </header>
          {group.ideas.map((idea) => {
            const index = order.indexOf(idea);
            return (
              <ReviewCard
                key={idea.id}
                idea={idea}
                focused={index === cursor}
                onFocus={() => setCursor(index)}
                onOpen={() => app.openMemory(idea.id)}
                onAccept={() => void accept([idea])}
                onGlobal={() => void global(idea)}
                onDiscard={() => void discard([idea])}
              />
            );
          })}
        </section>
      ))}
    </div>
  );
}
