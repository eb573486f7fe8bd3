// The keyboard-driven list of proposed ideas, grouped by the chat they came from. It serves the inbox (every
// project, with a project filter) and a project's review tab (one project). J/K move, A accepts, G makes
// global, D discards, E or Enter opens the drawer; the keys are the window's, but only while nothing above the
// list (a dialog, the drawer) or a field takes them. Thousands of ideas are normal: the cards are a windowed
// list (only those near the view are drawn) and the keys walk the whole order, drawing the card they reach.
// Accepted or discarded ideas leave the list at once, before their command answers and the reload arrives;
// a command that fails brings them back.

import '../ui/pageParts.css';
import './review.css';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { WindowedList } from '../ui/WindowedList';
import { useApp, useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import { pageKeysBlocked } from '../app/pageKeys';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { ReviewCard, type CardActions } from './ReviewCard';
import { acceptIdeas, discardIdeas, makeIdeaGlobal } from './reviewActions';
import {
  clampCursor,
  effectiveFilter,
  FILTER_SHOWN,
  groupIdeas,
  keyboardOrder,
  projectOptions,
  reviewMove,
  reviewRows,
  shownOptions,
  visibleIdeas,
  type ReviewRow,
} from './reviewLogic';

export interface ReviewListProps {
  ideas: Memory[];
  chatTitles: Record<string, string>;
  allProjects: boolean;
}

/** Elements whose own Enter the list leaves alone: a focused button is pressed, not the card behind it. */
const OWN_ENTER = 'button, a, summary, select, [role="button"], [role="radio"], [role="tab"], [role="menuitem"]';

/** A guess at a drawn row's height until it is measured: a group head, or a card with what it shows. */
function rowEstimate(row: ReviewRow<Memory>): number {
  if (row.kind === 'head') return 54;
  const { idea } = row;
  return 128 + (idea.description ? 20 : 0) + (idea.body.trim() && idea.body.trim() !== '…' ? 66 : 0);
}

export function ReviewList({ ideas, chatTitles, allProjects }: ReviewListProps) {
  const app = useApp();
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [chosen, setChosen] = useState<number | null>(null);
  const [cursorAt, setCursor] = useState(0);
  const [reveal, setReveal] = useState<{ index: number; seq: number } | null>(null);
  const [unfolded, setUnfolded] = useState(false);
  // Ideas accepted or discarded here: hidden while their command runs (a reload that started before it landed
  // still lists them), then until the next reload arrives.
  const [gone, setGone] = useState<ReadonlyMap<string, { pending: boolean; from: Memory[] }>>(() => new Map());
  const isGone = (id: string) => {
    const entry = gone.get(id);
    return entry !== undefined && (entry.pending || entry.from === ideas);
  };
  // The walks over every idea run when the ideas, the hidden ones or the filter change, not on each key: a large
  // store's inbox holds thousands, and J only moves the cursor. The hidden ones are compared as one text: an
  // accept's answer turns its pending idea into an answered one, still hidden, and the walks then stay as they were
  // instead of running again when the command answers.
  const hiddenIds = gone.size > 0 ? [...gone.keys()].filter(isGone).join('\n') : '';
  const live = useMemo(() => (hiddenIds !== '' ? ideas.filter((idea) => !isGone(idea.id)) : ideas), [ideas, hiddenIds]);
  const options = useMemo(() => projectOptions(live), [live]);
  const filter = effectiveFilter(chosen, options, allProjects);
  const { order, rows, rowOf } = useMemo(() => {
    const groups = groupIdeas(visibleIdeas(live, filter));
    return { order: keyboardOrder(groups), ...reviewRows(groups) };
  }, [live, filter]);
  const cursor = clampCursor(cursorAt, order.length);
  // The same functions for the same rows: the windowed list then keeps its keys, guesses and tops while the
  // cursor moves.
  const rowKey = useMemo(() => (at: number) => rows[at].key, [rows]);
  const estimate = useMemo(() => (at: number) => rowEstimate(rows[at]), [rows]);

  const moveTo = (index: number) => {
    setCursor(index);
    setReveal((was) => ({ index, seq: (was?.seq ?? 0) + 1 }));
  };
  const latest = useRef(ideas);
  latest.current = ideas;
  const settle = (done: readonly Memory[], state: 'pending' | 'answered' | 'failed') =>
    setGone((was) => {
      const from = latest.current;
      const next = new Map([...was].filter(([, entry]) => entry.pending || entry.from === from));
      for (const idea of done) {
        if (state === 'failed') next.delete(idea.id);
        else next.set(idea.id, { pending: state === 'pending', from });
      }
      return next;
    });
  // The ideas leave at once; a command that fails brings them back (its error is a toast).
  const accept = async (group: Memory[]) => {
    settle(group, 'pending');
    settle(group, (await acceptIdeas(deps, commands, group)) ? 'answered' : 'failed');
  };
  const global = (idea: Memory) => makeIdeaGlobal(deps, commands, idea);
  const discard = async (group: Memory[]) => {
    settle(group, 'pending');
    settle(group, (await discardIdeas(deps, commands, group)) ? 'answered' : 'failed');
  };

  // The handler reads the list of this render through a ref, so it is installed once.
  const current = useRef({ order, cursor, accept, global, discard, open: app.openMemory, moveTo });
  current.current = { order, cursor, accept, global, discard, open: app.openMemory, moveTo };
  // The cards' buttons, read through the same ref, so a card is not drawn again for new closures.
  const cardActions = useMemo<CardActions>(
    () => ({
      focus: (index) => setCursor(index),
      open: (idea) => current.current.open(idea.id),
      accept: (idea) => void current.current.accept([idea]),
      global: (idea) => void current.current.global(idea),
      discard: (idea) => void current.current.discard([idea]),
    }),
    [],
  );
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { order, cursor, accept, global, discard, open, moveTo } = current.current;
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
          moveTo(clampCursor(cursor + 1, order.length));
          break;
        case 'previous':
          moveTo(clampCursor(cursor - 1, order.length));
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

  if (live.length === 0) return null;
  const choose = (id: number | null) => {
    setChosen(id);
    setCursor(0);
    setReveal(null);
  };
  const total = order.length;
  const { shown, hidden } = shownOptions(options, filter, unfolded);
  const renderRow = (at: number) => {
    const row = rows[at];
    if (row.kind === 'idea') {
      const { idea, index } = row;
      return (
<ReviewCard idea={idea} index={index} focused={index === cursor} actions={cardActions} />
      );
    }
    const { group } = row;
    return (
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
    );
  };
  return (
    <div class="review-list">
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
            <span class="count">{live.length}</span>
          </button>
          {shown.map((option) => (
            <button
              type="button"
              key={option.id}
              class="filter-button"
              aria-pressed={filter === option.id}
              data-project={option.id}
              title={option.name}
              onClick={() => choose(option.id)}
            >
              <span class="dot" style={{ background: projectColor(option.id) }} />
              <span class="filter-name">{option.name}</span>
              <span class="count">{option.count}</span>
            </button>
          ))}
          {(hidden > 0 || (unfolded && options.length > FILTER_SHOWN + 1)) && (
            <button
              type="button"
              class="filter-button filter-more"
              aria-expanded={unfolded}
              onClick={() => setUnfolded(!unfolded)}
            >
              {unfolded ? t('review.less') : t('review.more')}
              {!unfolded && <span class="count">+{hidden}</span>}
            </button>
          )}
        </div>
      )}
      <WindowedList
        class="review-rows"
        count={rows.length}
        rowKey={rowKey}
        estimate={estimate}
        renderRow={renderRow}
        reveal={reveal && reveal.index < rowOf.length ? { index: rowOf[reveal.index], seq: reveal.seq } : null}
        revealMargin={56}
      />
    </div>
  );
}
