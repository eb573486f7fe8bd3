// The update pieces: the restart button that installs a downloaded update, the sidebar's note that one is
// ready, and the note that the program runs from a place it cannot update itself in.

import { useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import { Spinner } from '../ui/notes';

export function RestartButton({ small }: { small?: boolean }) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [busy, setBusy] = useState(false);
  return (
    <button
      type="button"
      class={small ? 'button small primary' : 'button primary'}
      disabled={busy}
      onClick={async () => {
        setBusy(true);
        // On success the program installs the update and restarts; the page goes with it.
        await runAction(deps, () => commands.installUpdate());
        setBusy(false);
      }}
    >
      {busy && <Spinner />}
      {t('update.restart')}
    </button>
  );
}

export function UpdateNote({ version }: { version: string }) {
  const { t } = useLanguage();
  return (
    <div class="side-note" data-note="update">
      <span>{t('update.ready', { v: version })}</span>
      <RestartButton small />
    </div>
  );
}

export function MoveNote({ location }: { location: string }) {
  const { t } = useLanguage();
  return (
    <div class="side-note side-note-warn" role="note" data-note="move">
      {t(location === 'translocated' ? 'move.translocated' : 'move.disk_image')}
    </div>
  );
}
