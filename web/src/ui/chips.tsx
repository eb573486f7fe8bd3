// The small marks of an idea: scope chip, status chip and type dot.

import { useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import type { Memory } from '../shell/records';
import { Icon } from './Icons';

export function ScopeChip({ memory }: { memory: Pick<Memory, 'scope' | 'topic' | 'project_id' | 'project_name'> }) {
  const { t } = useLanguage();
  if (memory.scope === 'global') {
    return (
      <span class="chip chip-global">
        <Icon name="global" size={12} />
        {t('scope.global')}
      </span>
    );
  }
  if (memory.scope === 'topic') {
    const topic = `# ${memory.topic ?? ''}`;
    return (
      <span class="chip chip-topic" title={topic}>
        <span class="chip-text">{topic}</span>
      </span>
    );
  }
  if (memory.project_name) {
    return (
      <span class="chip chip-project" title={memory.project_name}>
        {memory.project_id !== null && (
          <span class="dot" style={{ background: projectColor(memory.project_id) }} />
        )}
        <span class="chip-text">{memory.project_name}</span>
      </span>
    );
  }
  return <span class="chip chip-project">{t('scope.project')}</span>;
}

export function StatusChip({ status }: { status: string }) {
  const { t } = useLanguage();
  if (status === 'new') return <span class="chip chip-new">{t('memory.unreviewed')}</span>;
  if (status === 'pinned') {
    return (
      <span class="chip chip-pinned">
        <Icon name="pin" size={12} />
        {t('status.pinned')}
      </span>
    );
  }
  if (status === 'archived') return <span class="chip chip-outline">{t('status.archived')}</span>;
  return null;
}

const TYPE_COLORS: Record<string, string> = {
  user: 'var(--p3)',
  feedback: 'var(--p1)',
  project: 'var(--p8)',
  reference: 'var(--p5)',
};

export function TypeDot({ type }: { type: string }) {
  return <span class="type-dot" style={{ background: TYPE_COLORS[type] ?? 'var(--faint)' }} aria-hidden="true" />;
}
