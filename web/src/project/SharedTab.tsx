// The shared tab: the project's group (or why it has none), the ideas other projects share into it, and the
// ideas that reach it through its topics. It also reads the overview for the projects it may connect to.

import { runAction } from '../app/actions';
import { projectColor } from '../app/colors';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import { Icon } from '../ui/Icons';
import { MemoryList } from '../ui/MemoryList';
import { EmptyNote } from '../ui/notes';
import { ProjectMenu } from '../ui/ProjectMenu';
import { connectCandidates, type ProjectDetail } from './projectDetail';

export function SharedTab({ detail }: { detail: ProjectDetail }) {
  const { t } = useLanguage();
  const { openMemory } = useApp();
  const deps = useActionDeps();
  const overview = useDataLoader(() => commands.overview());
  const { project, connected, shared_with, shared_in } = detail;
  const candidates = overview.data ? connectCandidates(overview.data.projects, project.id, connected) : [];

  return (
    <div class="project-shared">
      <section class="project-block" data-block="group">
        <h3 class="block-title">{t('project.card.shares')}</h3>
        {project.private ? (
          <p class="muted">{t('project.card.private')}</p>
        ) : (
          <>
            {connected.length === 0 ? (
              <p class="muted">{t('project.card.none')}</p>
            ) : (
              <div class="group-line">
                {connected.map((p) => (
                  <span class="group-member" key={p.id}>
                    <span class="dot" style={{ background: projectColor(p.id) }} />
                    {p.name}
                  </span>
                ))}
                <button
                  type="button"
                  class="button small"
                  onClick={() => void runAction(deps, () => commands.leaveGroup(project.id), t('project.card.unlinked'))}
                >
                  {t('project.card.unlink')}
                </button>
              </div>
            )}
            {candidates.length > 0 && (
              <ProjectMenu
                class="connect-menu"
                label={t('project.card.connect')}
                options={candidates}
                onPick={(other) =>
                  void runAction(deps, () => commands.linkProjects(project.id, other), t('project.connected'))
                }
              />
            )}
          </>
        )}
      </section>

      <section class="project-block" data-block="shared-with">
        <h3 class="block-title">
          {t('project.card.sharedIn')} <span class="count">{shared_with.length}</span>
        </h3>
        {shared_with.length === 0 ? (
          <EmptyNote>{t('project.sharedWithEmpty')}</EmptyNote>
        ) : (
          <ul class="share-rows">
            {shared_with.map((idea) => (
              <li class="share-row" key={idea.id}>
                <span class="muted">→</span>
                <button type="button" class="link-button" onClick={() => openMemory(idea.id)}>
                  {idea.name}
                </button>
                <span class="share-source">
                  {idea.project_id !== null && <span class="dot" style={{ background: projectColor(idea.project_id) }} />}
                  {idea.project_name}
                </span>
                <button
                  type="button"
                  class="icon-button"
                  aria-label={t('idea.unshare', { name: project.name })}
                  title={t('idea.unshare', { name: project.name })}
                  onClick={() =>
                    void runAction(
                      deps,
                      () => commands.unshare([{ memory_id: idea.id, project_id: project.id }]),
                      t('share.undone'),
                    )
                  }
                >
                  <Icon name="x" size={12} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section class="project-block" data-block="shared-in">
        <h3 class="block-title">
          {t('project.shared')} <span class="count">{shared_in.length}</span>
        </h3>
        {shared_in.length === 0 ? (
          <EmptyNote>{t('project.sharedEmpty')}</EmptyNote>
        ) : (
          <MemoryList memories={shared_in} />
        )}
      </section>
    </div>
  );
}
