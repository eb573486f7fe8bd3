// The updates card: the installed version, a ready update with its restart button, and a check. When the
// page has no update status yet, the card reads it; a failed read is shown under the version line.

import { useEffect, useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { AppInfo, UpdateStatus } from '../shell/records';
import { Spinner } from '../ui/notes';
import { RestartButton } from './UpdateNotes';

export function UpdatesCard({
  update,
  onUpdate,
  info,
}: {
  update: UpdateStatus | null;
  onUpdate: (status: UpdateStatus) => void;
  info: AppInfo | null;
}) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [checking, setChecking] = useState(false);
  const read = useDataLoader<UpdateStatus | null>(
    () => (update ? Promise.resolve(null) : commands.updateStatus()),
    [update === null],
  );
  useEffect(() => {
    if (!update && read.data) onUpdate(read.data);
  }, [read.data]);

  const check = async () => {
    setChecking(true);
    const status = await runAction(deps, () => commands.checkUpdates());
    setChecking(false);
    if (!status) return;
    onUpdate(status);
    if (!status.ready) deps.toast(t('update.upToDate'));
  };

  return (
    <section class="card" data-card="updates">
      <h2 class="card-title">{t('update.title')}</h2>
      <p class="card-hint">{t('update.hint')}</p>
      {update?.ready && (
        <div class="status-line" data-line="ready">
          <span class="status-dot ok" />
          {t('update.ready', { v: update.ready })}
        </div>
      )}
      <div class="setting-row spread">
        <span data-line="installed">{t('update.installed', { v: update?.current ?? info?.version ?? '…' })}</span>
        <div class="card-buttons">
          {update?.ready && <RestartButton />}
          <button type="button" class="button" disabled={checking} onClick={() => void check()}>
            {checking && <Spinner />}
            {t('update.check')}
          </button>
        </div>
      </div>
      {!update && read.error && <p class="muted small selectable" data-line="update-error">{`${t('common.error')}: ${read.error}`}</p>}
    </section>
  );
}
