// The global ideas: the ones every project's briefing carries. A new one is created at once and opened fresh in
// the drawer, which discards it again when it is closed before its first save.

import '../ui/pageParts.css';
import './ideas.css';
import { runAction } from '../app/actions';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import { Icon } from '../ui/Icons';
import { MemoryList } from '../ui/MemoryList';
import { EmptyNote, ErrorPage, LoadingPage } from '../ui/notes';

export function GlobalPage() {
  const app = useApp();
  const { t } = useLanguage();
  const deps = useActionDeps();
  const { data, error } = useDataLoader(() => commands.listMemories({ scope: 'global' }));

  const create = async () => {
    const created = await runAction(deps, () =>
      commands.createMemory(null, {
        name: t('project.newMemory'),
        description: '',
        body: '…',
        type: 'feedback',
        scope: 'global',
      }),
    );
    if (created) app.openMemory(created.id, true);
  };

  let content;
  if (data) {
    content =
      data.length === 0 ? (
        <EmptyNote>{t('global.empty')}</EmptyNote>
      ) : (
        <MemoryList memories={data} hideScope />
      );
  } else if (error) {
    content = <ErrorPage error={error} />;
  } else {
    content = <LoadingPage />;
  }
  return (
    <section class="page" data-screen="global">
      <div class="page-head">
        <div>
          <h1 class="page-title">{t('global.title')}</h1>
          <p class="page-subtitle">{t('global.subtitle')}</p>
        </div>
        <button type="button" class="button primary" onClick={() => void create()}>
          <Icon name="plus" />
          {t('project.newMemory')}
        </button>
      </div>
      {data && error && <ErrorPage error={error} />}
      {content}
    </section>
  );
}
