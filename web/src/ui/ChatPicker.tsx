// Recent chats to queue for Claude Code to draw ideas from. The chats already queued come ticked; when none
// is, the first few are ticked for the user. The caller owns the picked list and learns how many were queued.

import { useEffect, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { errorText } from '../shell/pageInterface';
import { commands } from '../shell/commands';
import { relativeTime } from '../i18n/format';
import { Icon } from './Icons';
import { EmptyNote, ErrorPage, Spinner } from './notes';
import './chatPicker.css';

export interface RecentChat {
  id: string;
  title: string;
  project: string;
  private: boolean;
  last_active_at: string | null;
  asked: boolean;
}

export interface ChatPickerProps {
  picked: string[];
  onChange: (ids: string[]) => void;
  preselect?: number;
  onQueued?: (count: number) => void;
}

/** What the picker starts with: the queued chats, or else the first `preselect` ones. */
export function initialPick(chats: RecentChat[], preselect: number): string[] {
  const queued = chats.filter((c) => c.asked).map((c) => c.id);
  return queued.length > 0 ? queued : chats.slice(0, preselect).map((c) => c.id);
}

export function ChatPicker({ picked, onChange, preselect = 0, onQueued }: ChatPickerProps) {
  const { t } = useLanguage();
  const [chats, setChats] = useState<RecentChat[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    commands.recentChats(12).then(
      (answer) => {
        if (!current) return;
        const list = answer as RecentChat[];
        setChats(list);
        onChange(initialPick(list, preselect));
        onQueued?.(list.filter((c) => c.asked).length);
      },
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, []);

  if (error !== null) return <ErrorPage error={error} />;
  if (chats === null) {
    return (
      <div class="loading-line">
        <Spinner />
        {t('common.loading')}
      </div>
    );
  }
  if (chats.length === 0) return <EmptyNote>{t('pick.empty')}</EmptyNote>;
  const toggle = (id: string) => onChange(picked.includes(id) ? picked.filter((p) => p !== id) : [...picked, id]);
  return (
    <ul class="chat-picker">
      {chats.map((chat) => (
        <li key={chat.id}>
          <label class="chat-picker-row" data-chat={chat.id}>
            <input type="checkbox" checked={picked.includes(chat.id)} onChange={() => toggle(chat.id)} />
            <span class="chat-picker-text">
              <span class="chat-picker-title">{chat.title}</span>
              <span class="chat-picker-meta muted small">
                {chat.private && <Icon name="lock" size={12} />}
                {chat.project}
                {' · '}
                {relativeTime(t, chat.last_active_at)}
                {chat.asked && ` · ${t('pick.queued')}`}
              </span>
            </span>
          </label>
        </li>
      ))}
    </ul>
  );
}
