// The project's chats: title, start (the full date and how long ago), whether it still runs, the ideas it saved
// and used, and a way to remove it.

import { useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { fullDateTime, relativeTime } from '../i18n/format';
import { Icon } from '../ui/Icons';
import { RemoveDialog } from '../ui/RemoveDialog';
import { EmptyNote } from '../ui/notes';
import type { ProjectSession } from './projectDetail';

export function SessionsTab({ sessions }: { sessions: ProjectSession[] }) {
  const { t, lang } = useLanguage();
  const [removing, setRemoving] = useState<ProjectSession | null>(null);
  if (sessions.length === 0) return <EmptyNote>{t('project.sessionsEmpty')}</EmptyNote>;
  return (
    <>
      <table class="sessions-table">
        <thead>
          <tr>
            <th colSpan={4}>{t('memory.session')}</th>
          </tr>
        </thead>
        <tbody>
          {sessions.map((s) => (
            <tr key={s.id} data-chat={s.id}>
              <td class="session-main">
                <div class="session-title">{s.title}</div>
                <div class="muted small">{`${fullDateTime(lang, s.started_at)} (${relativeTime(t, s.started_at)})`}</div>
              </td>
              <td>{s.ended_at === null && <span class="chip chip-ok">{t('project.session.open')}</span>}</td>
              <td class="session-counts muted">
                <span>{t('project.session.saved', { n: s.saved })}</span>
                <span>{t('project.session.used', { n: s.used })}</span>
              </td>
              <td class="session-actions">
                <button
                  type="button"
                  class="icon-button"
                  aria-label={t('remove.chat.hint')}
                  title={t('remove.chat.hint')}
                  onClick={() => setRemoving(s)}
                >
                  <Icon name="x" size={12} />
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {removing && (
        <RemoveDialog what={{ kind: 'chat', id: removing.id, name: removing.title }} onClose={() => setRemoving(null)} />
      )}
    </>
  );
}
