// The inbox: every idea Claude proposed, in every project, and the merge and promote suggestions under them.
// A large store holds thousands of suggestions; the grid shows them in steps ("More" adds the next ones), so
// the page draws what can be read, not what exists. With proposals to review, the suggestions lie below the
// first screen and are drawn in the frame after the first cards.

import '../ui/pageParts.css';
import './review.css';
import { useState } from 'preact/hooks';
import { useDataLoader } from '../app/dataLoader';
import { useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { EmptyNote, ErrorPage, LoadingPage } from '../ui/notes';
import { useAfterPaint } from '../ui/afterPaint';
import { ReviewList } from './ReviewList';
import { SuggestionCard, type Suggestion } from './SuggestionCard';

export interface InboxContent {
  new: Memory[];
  chat_titles: Record<string, string>;
  suggestions: Suggestion[];
}

/** Suggestions shown at first, and added by each "More". */
export const SUGGESTION_STEP = 12;

export function InboxPage() {
  const { t } = useLanguage();
  const [shown, setShown] = useState(SUGGESTION_STEP);
  const { data, error } = useDataLoader((signal) => commands.inbox(signal) as Promise<InboxContent>);
  const belowDrawn = useAfterPaint(data !== null);
  let content;
  if (data) {
    const nothing = data.new.length === 0 && data.suggestions.length === 0;
    content = nothing ? (
      <EmptyNote>{t('inbox.empty')}</EmptyNote>
    ) : (
      <>
        <ReviewList ideas={data.new} chatTitles={data.chat_titles} allProjects />
        {data.suggestions.length > 0 && (data.new.length === 0 || belowDrawn) && (
          <section class="suggestions">
            <h2 class="section-title">
              {t('inbox.suggestions')}
              <span class="count">{data.suggestions.length}</span>
            </h2>
            <div class="suggestion-grid">
              {data.suggestions.slice(0, shown).map((suggestion) => (
                <SuggestionCard key={suggestion.key} suggestion={suggestion} />
              ))}
            </div>
            {data.suggestions.length > shown && (
              <button type="button" class="button suggestions-more" onClick={() => setShown(shown + SUGGESTION_STEP)}>
                {t('review.more')}
                <span class="count">+{data.suggestions.length - shown}</span>
              </button>
            )}
          </section>
        )}
      </>
    );
  } else if (error) {
    content = <ErrorPage error={error} />;
  } else {
    content = <LoadingPage />;
  }
  return (
    <section class="page" data-screen="inbox">
      <h1 class="page-title">{t('inbox.title')}</h1>
      <p class="page-subtitle">{t('inbox.subtitle')}</p>
      {error && data && <ErrorPage error={error} />}
      {content}
    </section>
  );
}
