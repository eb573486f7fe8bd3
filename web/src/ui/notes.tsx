// The three states of a screen besides its content: empty, loading and failed.

import type { ComponentChildren } from 'preact';
import { useLanguage } from '../app/context';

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

export function ErrorPage({ error }: { error: string }) {
  const { t } = useLanguage();
  return (
    <div class="callout callout-warning" role="alert">
      <strong>{t('common.error')}</strong>
      <div class="selectable">{error}</div>
    </div>
  );
}
