// The panel of the selected chat, on the right edge of the map and the table.

import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { commands } from '../shell/commands';
import { Icon } from './Icons';

interface ChatDetailHead {
  id: string;
  title: string;
  project: { id: number; name: string; private: boolean };
}

export function ChatPanel({ id, onClose }: { id: string; onClose: () => void }) {
  const { t } = useLanguage();
  const detail = useDataLoader(() => commands.chatDetail(id) as Promise<ChatDetailHead>, [id]);
  const chat = detail.data && detail.data.id === id ? detail.data : null;
  return (
    <aside class="chat-panel" data-tour="chat-panel" data-chat-panel={id} onPointerDown={(e) => e.stopPropagation()}>
      <div class="chat-panel-head">
        <span>{chat?.project.name ?? ''}</span>
        <button type="button" class="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="x" />
        </button>
      </div>
      {chat && <h2 class="chat-panel-title">{chat.title}</h2>}
    </aside>
  );
}
