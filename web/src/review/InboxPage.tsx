// The inbox: every idea Claude proposed, in every project, and the merge and promote suggestions under them.

import '../ui/pageParts.css';
import './review.css';
import { useDataLoader } from '../app/dataLoader';
import { useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { EmptyNote, ErrorPage, LoadingPage } from '../ui/notes';
import { ReviewList } from './ReviewList';
import { SuggestionCard, type Suggestion } from './SuggestionCard';

export interface InboxContent {
  new: Memory[];
  chat_titles: Record<string, string>;
  suggestions: Suggestion[];
}

export function InboxPage() {
  const { t } = useLanguage();
  const { data, error } = useDataLoader(() => commands.inbox() as Promise<InboxContent>);
  let content;
  if (data) {
    const nothing = data.new.length === 0 && data.suggestions.length === 0;
    content = nothing ? (
      <EmptyNote>{t('inbox.empty')}</EmptyNote>
    ) : (
      <>
        <ReviewList ideas={data.new} chatTitles={data.chat_titles} allProjects />
        {data.suggestions.length > 0 && (
          <section class="suggestions">
            <h2 class="section-title">
              {t('inbox.suggestions')}
              <span class="count">{data.suggestions.length}</span>
            </h2>
            <div class="suggestion-grid">
              {data.suggestions.map((suggestion) => (
                <SuggestionCard key={suggestion.key} suggestion={suggestion} />
              ))}
            </div>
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
