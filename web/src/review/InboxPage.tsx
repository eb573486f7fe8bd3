// The inbox: every idea Claude proposed, in every project, and the merge and promote suggestions under them.
// A large store holds thousands of suggestions; the grid shows them in steps ("More" adds the next ones), so
// the page draws what can be read, not what exists. With proposals to review, the suggestions lie below the
// first screen and are drawn in the frame after the first cards.
//
// The read starts as the pointer goes down on the sidebar's item (`readInboxOnPress`), not at the click that
// comes with the release: on a large store the answer takes a quarter of a second, and a hand holds a mouse
// button down for about a tenth of one. The screen takes that read over as its first answer (app/prefetch.ts);
// a press released anywhere but on the item brings no screen, and its read is dropped with the release.

import '../ui/pageParts.css';
import './review.css';
import { useState } from 'preact/hooks';
import { useDataLoader } from '../app/dataLoader';
import { useApp, useLanguage } from '../app/context';
import { dropPrefetched, prefetch, takePrefetched, takeStale } from '../app/prefetch';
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

const PRESSED_READ = 'inbox';

/** Starts the inbox's read for the page at `version`; the screen opened by the release takes it over. */
export function readInboxOnPress(version: number): void {
  prefetch(PRESSED_READ, version, (signal) => commands.inbox(signal));
  const release = new AbortController();
  const released = () => {
    release.abort();
    // The click comes in the release's own task and puts the screen in place at once, so a read still here in the
    // next task has no screen to take it.
    setTimeout(() => dropPrefetched(PRESSED_READ), 0);
  };
  window.addEventListener('pointerup', released, { signal: release.signal });
  window.addEventListener('pointercancel', released, { signal: release.signal });
}

export function InboxPage() {
  const { t } = useLanguage();
  const { version } = useApp();
  const [shown, setShown] = useState(SUGGESTION_STEP);
  const { data, error } = useDataLoader(
    (signal) => takePrefetched(PRESSED_READ, version, () => commands.inbox(signal), signal) as Promise<InboxContent>,
    [],
    () => takeStale<InboxContent>(PRESSED_READ, version),
  );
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
