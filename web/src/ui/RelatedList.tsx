// Scored ideas (related to a search or to one idea), each a button that opens the idea in the drawer: its name,
// its description, and a line with its project and the words it shares with what it was compared to.

import { useApp, useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import type { ScoredIdea } from '../shell/records';

export function RelatedList({ items }: { items: ScoredIdea[] }) {
  const { openMemory } = useApp();
  const { t } = useLanguage();
  return (
    <div class="related-list">
      {items.map(({ memory, shared }) => (
        <button type="button" class="related-item" key={memory.id} data-memory={memory.id} onClick={() => openMemory(memory.id)}>
          <span class="related-name">{memory.name}</span>
          {memory.description && <span class="related-description">{memory.description}</span>}
          {(memory.project_id !== null || shared.length > 0) && (
            <span class="related-meta">
              {memory.project_id !== null && (
                <span class="related-project">
                  <span class="dot" style={{ background: projectColor(memory.project_id) }} />
                  {memory.project_name ?? '?'}
                </span>
              )}
              {shared.length > 0 && <span>{t('ideas.shares', { words: shared.join(', ') })}</span>}
            </span>
          )}
        </button>
      ))}
    </div>
  );
}
