// The trash: removed projects and chats to bring back, and discarded ideas to send back to review or, when
// nothing else holds them, to delete for good after asking.

import { useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { projectColor } from '../app/colors';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { relativeTime } from '../i18n/format';
import { commands } from '../shell/commands';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { ErrorPage, LoadingPage } from '../ui/notes';
import { removedProjectMeta, trashEmpty, trashFold, trashIdeas, type DiscardedIdea, type RemovedListing } from '../ui/removal';

export function RemovedSection() {
  const { t } = useLanguage();
  const { openMemory } = useApp();
  const deps = useActionDeps();
  const loaded = useDataLoader(() => commands.removed() as Promise<RemovedListing>);
  const [expanded, setExpanded] = useState(false);
  const [allProjects, setAllProjects] = useState(false);
  const [allChats, setAllChats] = useState(false);
  const [deleting, setDeleting] = useState<DiscardedIdea | null>(null);
  const listing = loaded.data;

  let body;
  if (!listing) body = loaded.error ? <ErrorPage error={loaded.error} /> : <LoadingPage />;
  else if (trashEmpty(listing)) body = <p class="muted" data-trash="empty">{t('removed.none')}</p>;
  else {
    const ideas = trashIdeas(t, listing, expanded);
    const projects = trashFold(t, listing.projects, allProjects);
    const chats = trashFold(t, listing.chats, allChats);
    body = (
      <>
        {listing.projects.length > 0 && (
          <div class="trash-group" data-trash="projects">
            <h4 class="trash-title">
              {t('removed.projects')} <span class="count">{listing.projects.length}</span>
            </h4>
            {projects.shown.map((p) => (
              <div class="trash-row" key={p.id} data-project={p.id}>
                <span class="dot" style={{ background: projectColor(p.id) }} />
                <div class="trash-main">
                  <div>{p.name}</div>
                  <div class="muted small" title={p.root}>
                    {`${t('removed.when', { when: relativeTime(t, p.removed_at) })} · ${removedProjectMeta(t, p.chats, p.ideas)}`}
                  </div>
                </div>
                <button
                  type="button"
                  class="button small"
                  onClick={() => void runAction(deps, () => commands.restoreProject(p.id), t('removed.restored'))}
                >
                  {t('removed.restore')}
                </button>
              </div>
            ))}
            {projects.toggle && (
              <button type="button" class="link-button muted small trash-toggle" onClick={() => setAllProjects(!allProjects)}>
                {projects.toggle}
              </button>
            )}
          </div>
        )}
        {listing.chats.length > 0 && (
          <div class="trash-group" data-trash="chats">
            <h4 class="trash-title">
              {t('removed.chats')} <span class="count">{listing.chats.length}</span>
            </h4>
            {chats.shown.map((c) => (
              <div class="trash-row" key={c.id} data-chat={c.id}>
                {c.project_id !== null ? (
                  <span class="dot" style={{ background: projectColor(c.project_id) }} />
                ) : (
                  <span class="dot" />
                )}
                <div class="trash-main">
                  <div>{c.title}</div>
                  <div class="muted small">
                    {`${c.project_name ?? '—'} · ${t('removed.when', { when: relativeTime(t, c.removed_at) })} · ${
                      c.ideas === 0
                        ? t('removed.chat.noIdeas')
                        : c.ideas === 1
                          ? t('removed.chat.ideasOne')
                          : t('removed.chat.ideas', { n: c.ideas })
                    }`}
                  </div>
                </div>
                <button
                  type="button"
                  class="button small"
                  onClick={() => void runAction(deps, () => commands.restoreChat(c.id), t('removed.restored'))}
                >
                  {t('removed.restore')}
                </button>
              </div>
            ))}
            {chats.toggle && (
              <button type="button" class="link-button muted small trash-toggle" onClick={() => setAllChats(!allChats)}>
                {chats.toggle}
              </button>
            )}
          </div>
        )}
        {listing.ideas.length > 0 && (
          <div class="trash-group" data-trash="ideas">
            <h4 class="trash-title">
              {t('removed.ideas')} <span class="count">{listing.ideas_total}</span>
            </h4>
            <p class="muted small">{t('removed.ideasHint')}</p>
            {ideas.shown.map((idea) => (
              <div class="trash-row" key={idea.id} data-idea={idea.id}>
                <div class="trash-main">
                  <button type="button" class="link-button" onClick={() => openMemory(idea.id)}>
                    {idea.name}
                  </button>
                  <div class="muted small">
                    {`${idea.project_name ?? t('scope.global')} · ${relativeTime(t, idea.updated_at)}`}
                    {!idea.deletable && ` · ${t('removed.idea.native')}`}
                  </div>
                </div>
                <button
                  type="button"
                  class="button small"
                  title={t('removed.idea.recoverHint')}
                  onClick={() => void runAction(deps, () => commands.propose(idea.id), t('removed.idea.recovered'))}
                >
                  {t('removed.idea.recover')}
                </button>
                {idea.deletable && (
                  <button type="button" class="button small danger" onClick={() => setDeleting(idea)}>
                    {t('removed.idea.delete')}
                  </button>
                )}
              </div>
            ))}
            {ideas.toggle && (
              <button type="button" class="link-button muted small trash-toggle" onClick={() => setExpanded(!expanded)}>
                {ideas.toggle}
              </button>
            )}
            {ideas.more && <p class="muted small">{ideas.more}</p>}
          </div>
        )}
      </>
    );
  }

  return (
    <section class="card" data-card="trash">
      <h2 class="card-title">{t('removed.title')}</h2>
      <p class="card-hint">{t('removed.hint')}</p>
      {body}
      {deleting && (
        <ConfirmDialog
          title={t('removed.idea.deleteTitle')}
          body={
            <>
              <p>{t('removed.idea.deleteBody', { name: deleting.name })}</p>
              <p class="faint small">{t('removed.idea.deleteCloud')}</p>
            </>
          }
          confirmLabel={t('removed.idea.delete')}
          danger
          onConfirm={() => {
            const id = deleting.id;
            setDeleting(null);
            void runAction(deps, () => commands.deleteIdea(id), t('removed.idea.deleted'));
          }}
          onCancel={() => setDeleting(null)}
        />
      )}
    </section>
  );
}
