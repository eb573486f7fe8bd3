// Recent chats to queue for ideas: Claude Code reads the queued chats and proposes ideas from them. The list
// opens with the chats already queued ticked (or, when none is, the first few), so confirming without a change
// keeps the queue as it is. Shown in a dialog from the map and the table, and in the onboarding.

import { useEffect, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { failureText } from '../app/actions';
import { commands } from '../shell/commands';
import { errorText } from '../shell/pageInterface';
import { relativeTime } from '../i18n/format';
import { ConfirmDialog } from './ConfirmDialog';
import { Icon } from './Icons';
import { Spinner } from './notes';
import './chatPanel.css';

export interface RecentChat {
  id: string;
  title: string;
  project: string;
  private: boolean;
  last_active_at: string | null;
  asked: boolean;
}

/** What starts ticked: the queued chats, else the first `preselect`. */
export function initialPicks(chats: readonly RecentChat[], preselect: number): string[] {
  const queued = chats.filter((c) => c.asked).map((c) => c.id);
  return queued.length > 0 ? queued : chats.slice(0, preselect).map((c) => c.id);
}

/** The confirm button's text key and values, and whether it can be pressed. */
export function confirmLabel(picked: number, queuedBefore: number): { key: string; n?: number; disabled: boolean } {
  if (picked === 0 && queuedBefore === 0) return { key: 'pick.confirm', n: 0, disabled: true };
  if (picked === 0) return { key: 'pick.confirmNone', disabled: false };
  if (picked === 1) return { key: 'pick.confirmOne', disabled: false };
  return { key: 'pick.confirm', n: picked, disabled: false };
}

export function ChatPicker({
  picked,
  onChange,
  preselect = 0,
  onQueued,
}: {
  picked: string[];
  onChange: (ids: string[]) => void;
  preselect?: number;
  onQueued?: (count: number) => void;
}) {
  const { t } = useLanguage();
  const [chats, setChats] = useState<RecentChat[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    (commands.recentChats(12) as Promise<RecentChat[]>).then(
      (answer) => {
        if (!current) return;
        setChats(answer);
        onChange(initialPicks(answer, preselect));
        onQueued?.(answer.filter((c) => c.asked).length);
      },
      (e) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, []);
  if (error) {
    return (
      <div class="callout callout-warning" role="alert">
        <span class="selectable">{error}</span>
      </div>
    );
  }
  if (!chats) return <Spinner />;
  if (chats.length === 0) return <p class="chat-panel-note">{t('pick.empty')}</p>;
  return (
    <div class="pick-list">
      {chats.map((c) => (
        <label class="pick-row" key={c.id} data-pick={c.id}>
          <input
            type="checkbox"
            checked={picked.includes(c.id)}
            onChange={() => onChange(picked.includes(c.id) ? picked.filter((p) => p !== c.id) : [...picked, c.id])}
          />
          <span>
            <span>{c.title}</span>
            <span class="pick-meta">
              {c.private && <Icon name="lock" size={11} />}
              {c.project} · {relativeTime(t, c.last_active_at)}
              {c.asked && ` · ${t('pick.queued')}`}
            </span>
          </span>
        </label>
      ))}
    </div>
  );
}

export function ChatPickerDialog({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const app = useApp();
  const [picked, setPicked] = useState<string[]>([]);
  const [queued, setQueued] = useState(0);
  const [busy, setBusy] = useState(false);
  const label = confirmLabel(picked.length, queued);
  const confirm = async () => {
    setBusy(true);
    try {
      const count = await commands.askChatIdeas(picked);
      app.refresh();
      app.toast(t(count > 0 ? 'pick.done' : 'pick.cleared'));
      onClose();
    } catch (error) {
      // The dialog stays open so the user can try again.
      app.toast(failureText(t, error), true);
      setBusy(false);
    }
  };
  return (
    <ConfirmDialog
      title={t('pick.title')}
      body={
        <>
          <p>{t('pick.body')}</p>
          <ChatPicker picked={picked} onChange={setPicked} preselect={3} onQueued={setQueued} />
        </>
      }
      confirmLabel={t(label.key, label.n === undefined ? undefined : { n: label.n })}
      busy={busy}
      disabled={label.disabled}
      onConfirm={confirm}
      onCancel={onClose}
    />
  );
}
