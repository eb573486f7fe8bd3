// Asks before removing a chat or a project, saying what leaves with it. The preview is read when the dialog
// opens; confirming stays disabled until it arrives. Removing hides the rows (Claude Code's files stay) and the
// toast offers Undo, which restores them. A failed removal leaves the dialog open.

import { useEffect, useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import { ConfirmDialog } from './ConfirmDialog';
import { removalSentences, type RemovalPreview, type RemovalTarget } from './removal';

export function RemoveDialog({
  what,
  onClose,
  onDone,
}: {
  what: RemovalTarget;
  onClose: () => void;
  /** The caller's step after a removal: closing a panel, deselecting, going back to the map. */
  onDone?: () => void;
}) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [preview, setPreview] = useState<RemovalPreview | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    const read =
      what.kind === 'chat'
        ? commands.previewRemoveChat(String(what.id))
        : commands.previewRemoveProject(Number(what.id));
    // Without a preview the dialog cannot say what leaves, so confirming stays disabled.
    (read as Promise<RemovalPreview>).then(
      (answer) => current && setPreview(answer),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [what.kind, what.id]);

  const confirm = async () => {
    setBusy(true);
    const removal =
      what.kind === 'chat' ? commands.removeChat(String(what.id)) : commands.removeProject(Number(what.id));
    // remove_* answers null: only undefined means it failed.
    const done = await runAction({ ...deps, refresh: () => {} }, () => removal);
    setBusy(false);
    if (done === undefined) return;
    onClose();
    onDone?.();
    deps.refresh();
    const restore = () =>
      what.kind === 'chat' ? commands.restoreChat(String(what.id)) : commands.restoreProject(Number(what.id));
    deps.toast(t(what.kind === 'chat' ? 'remove.chat.done' : 'remove.project.done'), false, {
      label: t('common.undo'),
      run: () => runAction(deps, restore, t('removed.restored')),
    });
  };

  const sentences = preview ? removalSentences(t, what, preview) : [];
  return (
    <ConfirmDialog
      title={what.kind === 'chat' ? t('remove.chat.title') : t('remove.project.title', { name: what.name })}
      body={
        preview ? (
          <div class="remove-body" data-preview="ready">
            {sentences.map((line, i) => (
              <p key={i} class={i === sentences.length - 1 ? 'faint' : undefined}>
                {line}
              </p>
            ))}
          </div>
        ) : (
          <div class="remove-body" data-preview="waiting" />
        )
      }
      confirmLabel={t('remove.confirm')}
      danger
      busy={busy}
      disabled={!preview}
      onConfirm={() => void confirm()}
      onCancel={onClose}
    />
  );
}
