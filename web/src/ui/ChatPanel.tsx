// The panel of the selected chat, on the right edge of the map and the table: the chat's accepted ideas with
// their shares and actions, and a way to its proposed ones. Presses inside never reach the map below.

import { useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { projectColor } from '../app/colors';
import { relativeTime } from '../i18n/format';
import { commands } from '../shell/commands';
import type { Memory, Settings } from '../shell/records';
import { Icon } from './Icons';
import { IdeaCard, type CardProject, type ChatShare, type IdeaDragHandler } from './IdeaCard';
import { RemoveDialog } from './RemoveDialog';
import './chatPanel.css';

export interface ChatDetail {
  id: string;
  project: CardProject;
  title: string;
  started_at: string | null;
  last_active_at: string | null;
  ideas: Memory[];
  proposed: Memory[];
  shares: ChatShare[];
}

export function ChatPanel({
  id,
  projects,
  settings,
  onShare,
  onClose,
  onMap = false,
  onDragIdea,
}: {
  id: string;
  projects: readonly CardProject[];
  settings: Settings | null;
  onShare: (ids: string[], targets: number[], name: string) => Promise<unknown>;
  onClose: () => void;
  onMap?: boolean;
  /** The map's: dragging an idea out of its card onto a project or the global dock. */
  onDragIdea?: IdeaDragHandler;
}) {
  const { t } = useLanguage();
  const app = useApp();
  const detail = useDataLoader(() => commands.chatDetail(id) as Promise<ChatDetail>, [id]);
  const chat = detail.data && detail.data.id === id ? detail.data : null;
  const [removing, setRemoving] = useState(false);
  const stop = (event: Event) => event.stopPropagation();
  return (
    <>
    <aside class="chat-panel" data-tour="chat-panel" data-chat-panel={id} onPointerDown={stop} onDblClick={stop} onWheel={stop}>
      <div class="chat-panel-head">
        {chat ? (
          <button type="button" class="chat-panel-project" title={chat.project.name} onClick={() => app.openProject(chat.project.id)}>
            <span class="map-project-dot" style={{ background: projectColor(chat.project.id) }} />
            <span class="chat-panel-project-name">{chat.project.name}</span>
          </button>
        ) : (
          <span />
        )}
        <button type="button" class="icon-button" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
          <Icon name="x" />
        </button>
      </div>
      {detail.error && (
        <div class="callout callout-warning" role="alert">
          <span class="selectable">{detail.error}</span>
        </div>
      )}
      {chat && (
        <div class="chat-panel-body">
          <h2 class="chat-panel-title selectable">{chat.title}</h2>
          <div class="chat-panel-meta">{t('chat.active', { when: relativeTime(t, chat.last_active_at) })}</div>
          <h3 class="chat-panel-section">
            {t('chat.ideas')} <span class="count">{chat.ideas.length}</span>
          </h3>
          {chat.ideas.length === 0 && (
            <p class="chat-panel-note">
              {t('chat.noIdeas')}
              {chat.proposed.length === 0 && settings && !settings.auto_ideas && <> {t('chat.askHint')}</>}
            </p>
          )}
          {chat.ideas.map((idea) => (
            <IdeaCard
              key={idea.id}
              idea={idea}
              chatProject={chat.project}
              shares={chat.shares.filter((s) => s.memory_id === idea.id)}
              projects={projects}
              onShare={onShare}
              onMap={onMap}
              chat={chat.id}
              onDragIdea={onDragIdea}
            />
          ))}
          {chat.proposed.length > 0 && (
            <button type="button" class="chat-panel-review" onClick={() => app.openProject(chat.project.id)}>
              {chat.proposed.length === 1 ? t('chat.reviewShowOne') : t('chat.reviewShow', { n: chat.proposed.length })}
              {' · '}
              {t('map.openReview', { project: chat.project.name })} <Icon name="arrow" size={12} />
            </button>
          )}
          <div class="chat-panel-foot">
            <button type="button" class="button small danger" title={t('remove.chat.hint')} onClick={() => setRemoving(true)}>
              {t('remove.action')}
            </button>
          </div>
        </div>
      )}
    </aside>
    {removing && chat && (
      <RemoveDialog what={{ kind: 'chat', id: chat.id, name: chat.title }} onClose={() => setRemoving(false)} onDone={onClose} />
    )}
    </>
  );
}
