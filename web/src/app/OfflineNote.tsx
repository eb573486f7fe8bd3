// The frame's note while the program does not answer: what the user sees may be out of date, and it retries on
// its own (the change-marker poll goes on every two seconds); "Try again" polls at once.

import { useLanguage } from './context';

export function OfflineNote({ onRetry }: { onRetry: () => void }) {
  const { t } = useLanguage();
  return (
    <div class="offline-note" role="alert" data-note="offline">
      <div>
        <strong>{t('common.offline')}</strong>
        <div class="muted small">{t('common.offlineHint')}</div>
      </div>
      <button type="button" class="button small" onClick={onRetry}>
        {t('common.retry')}
      </button>
    </div>
  );
}
