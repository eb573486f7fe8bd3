// Every idea on one page, by theme or by project, and a search over them with the ideas related to what it
// found. The search box has the focus when the page opens and on each Primary+K; the search waits for the
// typing to pause, and an answer shows only under the query it answers.

import '../ui/pageParts.css';
import './ideas.css';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import { useDataLoader } from '../app/dataLoader';
import { commands } from '../shell/commands';
import { shortcutLabel } from '../shell/platform';
import type { Memory, ScoredIdea } from '../shell/records';
import { Icon } from '../ui/Icons';
import { MemoryList } from '../ui/MemoryList';
import { EmptyNote, ErrorPage, LoadingPage, Spinner } from '../ui/notes';
import { RelatedList } from '../ui/RelatedList';
import { Tabs } from '../ui/Tabs';
import {
  chosenGroup,
  ideaGroups,
  searchScheduler,
  shownResult,
  type Answered,
  type Grouping,
  type IdeaThemes,
} from './ideasLogic';

interface SearchResult {
  matches: Memory[];
  related: ScoredIdea[];
}

export interface IdeasPageProps {
  /** Grows by one on each Primary+K: the search box takes the focus again. */
  searchFocus: number;
}

export function IdeasPage({ searchFocus }: IdeasPageProps) {
  const { t } = useLanguage();
  const { data, error } = useDataLoader(() => commands.ideas() as Promise<IdeaThemes>);
  const [query, setQuery] = useState('');
  const [answered, setAnswered] = useState<Answered<SearchResult> | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const focusField = () => {
    field.current?.focus();
    field.current?.select();
  };
  useEffect(focusField, [searchFocus]);
  // The first arrival of the data draws the field anew; later reloads leave the focus where the user put it.
  const arrived = data !== null;
  useEffect(() => {
    if (arrived) focusField();
  }, [arrived]);

  // An answer that comes after the query moved on is dropped, so it cannot replace the current one either.
  const current = useRef('');
  current.current = query.trim();
  const scheduler = useMemo(
    () =>
      searchScheduler((q) => {
        (commands.searchIdeas(q) as Promise<SearchResult>).then(
          (result) => {
            if (current.current === q) setAnswered({ query: q, result });
          },
          () => {},
        );
      }),
    [],
  );
  useEffect(() => scheduler.cancel, [scheduler]);
  const change = (text: string) => {
    setQuery(text);
    scheduler.change(text);
    if (text.trim() === '') setAnswered(null);
  };

  const trimmed = query.trim();
  let content;
  if (trimmed !== '') {
    content = <SearchView query={trimmed} result={shownResult(answered, query)} />;
  } else if (data) {
    content = <Browse data={data} />;
  } else if (error) {
    content = <ErrorPage error={error} />;
  } else {
    content = <LoadingPage />;
  }

  return (
    <section class="page" data-screen="ideas">
      <h1 class="page-title">{t('ideas.title')}</h1>
      <p class="page-subtitle">{t('ideas.subtitle')}</p>
      <label class="search-field">
        <Icon name="search" />
        <input
          ref={field}
          type="search"
          value={query}
          placeholder={t('ideas.placeholder')}
          aria-label={t('ideas.placeholder')}
          onInput={(event) => change(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            event.preventDefault();
            change('');
          }}
        />
        <span class="keycap">{shortcutLabel('K')}</span>
      </label>
      {content}
    </section>
  );
}

function SearchView({ query, result }: { query: string; result: SearchResult | null }) {
  const { t } = useLanguage();
  if (!result) {
    return (
      <div class="search-waiting" aria-busy="true">
        <Spinner />
      </div>
    );
  }
  const n = result.matches.length;
  return (
    <div class="search-result">
      <h2 class="section-title">{n === 1 ? t('ideas.foundOne', { q: query }) : t('ideas.found', { n, q: query })}</h2>
      {n === 0 ? (
        <EmptyNote>{t('ideas.none')}</EmptyNote>
      ) : (
        <MemoryList memories={result.matches} />
      )}
      {result.related.length > 0 && (
        <section class="related-section">
          <h2 class="section-title">
            {t('ideas.related')}
            <span class="count">{result.related.length}</span>
          </h2>
          <p class="hint">{t('ideas.relatedHint')}</p>
          <RelatedList items={result.related} />
        </section>
      )}
    </div>
  );
}

function Browse({ data }: { data: IdeaThemes }) {
  const { t } = useLanguage();
  const [grouping, setGrouping] = useState<Grouping>('theme');
  const [chosen, setChosen] = useState<string | null>(null);
  const groups = useMemo(() => ideaGroups(data, grouping), [data, grouping]);
  if (data.ideas.length === 0) return <EmptyNote>{t('ideas.empty')}</EmptyNote>;
  const group = chosenGroup(groups, chosen);
  return (
    <div class="ideas-browse">
      <Tabs
        items={[
          { value: 'theme', label: t('ideas.byTheme') },
          { value: 'project', label: t('ideas.byProject') },
        ]}
        chosen={grouping}
        onChoose={(value: Grouping) => {
          setGrouping(value);
          setChosen(null);
        }}
      />
      {grouping === 'theme' && <p class="hint">{t('ideas.themesHint')}</p>}
      {groups.length === 0 ? (
        <EmptyNote>{t('ideas.noThemes')}</EmptyNote>
      ) : (
        <>
          <div class="group-buttons">
            {groups.map((g) => (
              <button
                type="button"
                key={g.key}
                class="filter-button"
                data-group={g.key}
                aria-pressed={g.key === group?.key}
                onClick={() => setChosen(g.key)}
              >
                {g.projectId !== null && <span class="dot" style={{ background: projectColor(g.projectId) }} />}
                {g.label}
                <span class="count">{g.ideas.length}</span>
              </button>
            ))}
          </div>
          {group && <MemoryList key={group.key} memories={group.ideas} />}
        </>
      )}
    </div>
  );
}
