// The drawer's head: the idea's chips and id and, while it is not being edited, its name, description and
// the actions that fit its state (accept a proposal, pin or unpin, discard or restore, copy a project idea).

import { useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { ScopeChip, StatusChip } from '../ui/chips';
import { Icon } from '../ui/Icons';
import { canCopy } from './drawerLogic';

export function DrawerHead({
  memory,
  editing,
  onEdit,
  onCopy,
  onAct,
  onClose,
}: {
  memory: Memory;
  editing: boolean;
  onEdit: () => void;
  onCopy: () => void;
  onAct: (action: () => Promise<unknown>) => void;
  onClose: () => void;
}) {
  const { t } = useLanguage();
  const archived = memory.status === 'archived';
  return (
    <header class="drawer-head">
      <div class="drawer-chips">
        <ScopeChip memory={memory} />
        <span class="chip chip-outline">{t(`type.${memory.type}`)}</span>
        <StatusChip status={memory.status} />
        <span class="drawer-id mono selectable">{memory.id}</span>
      </div>
      {!editing && (
        <>
          <h2 class="drawer-name selectable">{memory.name}</h2>
          {memory.description && <p class="drawer-description selectable">{memory.description}</p>}
          <div class="drawer-actions">
            <button type="button" class="button" onClick={onEdit}>
              <Icon name="edit" />
              {t('memory.edit')}
            </button>
            {canCopy(memory) && (
              <button type="button" class="button" title={t('clip.copyHint')} onClick={onCopy}>
                <Icon name="copy" />
                {t('clip.copy')}
              </button>
            )}
            {memory.status === 'new' && (
              <button type="button" class="button primary" onClick={() => onAct(() => commands.approve(memory.id))}>
                <Icon name="check" />
                {t('memory.approve')}
              </button>
            )}
            {!archived && (
              <button
                type="button"
                class="button"
                onClick={() => onAct(() => commands.setPinned(memory.id, memory.status !== 'pinned'))}
              >
                <Icon name="pin" />
                {memory.status === 'pinned' ? t('memory.unpin') : t('memory.pin')}
              </button>
            )}
            {archived ? (
              <button type="button" class="button" onClick={() => onAct(() => commands.restore(memory.id))}>
                {t('memory.restore')}
              </button>
            ) : (
              <button type="button" class="button danger" onClick={() => onAct(() => commands.archive(memory.id))}>
                {t('memory.archive')}
              </button>
            )}
            <button type="button" class="button drawer-close" onClick={onClose}>
              {t('common.close')}
            </button>
          </div>
        </>
      )}
    </header>
  );
}
