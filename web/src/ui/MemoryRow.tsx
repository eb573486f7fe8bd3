// One idea in a list: type dot, name with its status, description and a meta line (scope, type, author, age,
// lookups). A click runs the list's focus handler when it has one, else opens the idea; a double click opens it.

import type { ComponentChildren } from 'preact';
import { useApp, useLanguage } from '../app/context';
import { relativeTime } from '../i18n/format';
import type { Memory } from '../shell/records';
import { ScopeChip, StatusChip, TypeDot } from './chips';

export function MemoryRow({
  memory,
  hideStatus,
  hideScope,
  onFocus,
  actions,
}: {
  memory: Memory;
  hideStatus?: boolean;
  hideScope?: boolean;
  onFocus?: () => void;
  actions?: ComponentChildren;
}) {
  const { openMemory } = useApp();
  const { t } = useLanguage();
  return (
    <div
      class="memory-row"
      data-memory={memory.id}
      onClick={() => (onFocus ? onFocus() : openMemory(memory.id))}
      onDblClick={() => openMemory(memory.id)}
    >
      <TypeDot type={memory.type} />
      <div class="memory-row-main">
        <div class="memory-row-name">
          <span class="selectable">{memory.name}</span>
          {!hideStatus && <StatusChip status={memory.status} />}
        </div>
        {memory.description && <div class="memory-row-description selectable">{memory.description}</div>}
        <div class="memory-row-meta">
          {!hideScope && <ScopeChip memory={memory} />}
          <span>{t(`type.${memory.type}`)}</span>
          <span>·</span>
          <span>{t(`author.${memory.author}`)}</span>
          <span>·</span>
          <span>{relativeTime(t, memory.updated_at)}</span>
          {memory.use_count > 0 && (
            <>
              <span>·</span>
              <span>{`${memory.use_count} ${t('memory.uses').toLowerCase()}`}</span>
            </>
          )}
        </div>
      </div>
      {actions && (
        <div class="memory-row-actions" onClick={(e) => e.stopPropagation()} onDblClick={(e) => e.stopPropagation()}>
          {actions}
        </div>
      )}
    </div>
  );
}
