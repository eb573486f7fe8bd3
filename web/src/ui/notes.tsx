// The three states of a screen besides its content: empty, loading and failed.

import type { ComponentChildren } from 'preact';
import { useApp, useLanguage } from '../app/context';
import { isUnreachable } from '../app/failure';

export function EmptyNote({ children }: { children: ComponentChildren }) {
  return <div class="empty-note">{children}</div>;
}

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

export function LoadingPage() {
  const { t } = useLanguage();
  return (
    <div class="loading-page" aria-busy="true">
      <Spinner />
      <span>{t('common.loading')}</span>
    </div>
  );
}

/**
 * A failed read: "Something went wrong" and the program's answer, or, when the program was not reached, the page's
 * own words with the browser's text folded away under "Details". "Try again" reloads every open screen.
 */
export function ErrorPage({ error, onRetry }: { error: string; onRetry?: () => void }) {
  const { t } = useLanguage();
  const { refresh } = useApp();
  const unreachable = isUnreachable(error);
  return (
    <div class="callout callout-warning error-page" role="alert">
      <div class="error-page-text">
        <strong>{unreachable ? t('common.offline') : t('common.error')}</strong>
        {unreachable ? (
          <>
            <div>{t('common.offlineHint')}</div>
            <details class="error-details">
              <summary>{t('common.details')}</summary>
              <div class="selectable mono">{error}</div>
            </details>
          </>
        ) : (
          <div class="selectable">{error}</div>
        )}
      </div>
      <button type="button" class="button small" onClick={onRetry ?? refresh}>
        {t('common.retry')}
      </button>
    </div>
  );
}
