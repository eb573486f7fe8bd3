// One project: its head (topics, privacy, new idea, removal) and five tabs: proposed ideas to review, its own
// ideas by type, what it shares and receives, its chats, and the briefing Claude Code gets there. The page
// shows the loading state until the detail of this very project has arrived, so another project's data never
// stands under this one's name.

import { useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { ReviewList } from '../review/ReviewList';
import { commands } from '../shell/commands';
import { MemoryList } from '../ui/MemoryList';
import { TypeDot } from '../ui/chips';
import { EmptyNote, ErrorPage, LoadingPage } from '../ui/notes';
import { Tabs, type TabItem } from '../ui/Tabs';
import { BriefingTab } from './BriefingTab';
import { ProjectHead } from './ProjectHead';
import { SessionsTab } from './SessionsTab';
import { SharedTab } from './SharedTab';
import { byType, sharedCount, shownTab, type ProjectDetail, type ProjectTab } from './projectDetail';
import './project.css';

export function ProjectPage({ id, onBack }: { id: number; onBack: () => void }) {
  const { t } = useLanguage();
  const [chosen, setChosen] = useState<ProjectTab | null>(null);
  const loaded = useDataLoader(() => commands.projectDetail(id) as Promise<ProjectDetail>, [id]);
  const detail = loaded.data && loaded.data.project.id === id ? loaded.data : null;

  let body;
  if (!detail) body = loaded.error ? <ErrorPage error={loaded.error} /> : <LoadingPage />;
  else {
    const tab = shownTab(chosen, detail.proposed.length);
    const tabs: Array<TabItem<ProjectTab>> = [
      { value: 'review', label: t('project.review'), count: detail.proposed.length, warn: detail.proposed.length > 0 },
      { value: 'memories', label: t('project.memories'), count: detail.memories.length },
      { value: 'shared', label: t('project.sharedTab'), count: sharedCount(detail) },
      { value: 'sessions', label: t('project.sessions'), count: detail.sessions.length },
      { value: 'briefing', label: t('project.briefing') },
    ];
    body = (
      <>
        <ProjectHead project={detail.project} onBack={onBack} />
        <Tabs items={tabs} chosen={tab} onChoose={setChosen} />
        <div class="tab-panel" role="tabpanel" data-panel={tab}>
          {tab === 'review' &&
            (detail.proposed.length === 0 ? (
              <EmptyNote>{t('project.reviewEmpty')}</EmptyNote>
            ) : (
              <>
                <p class="muted">{t('project.reviewHint')}</p>
                <ReviewList ideas={detail.proposed} chatTitles={detail.chat_titles} allProjects={false} />
              </>
            ))}
          {tab === 'memories' &&
            (detail.memories.length === 0 ? (
              <EmptyNote>{t('project.empty')}</EmptyNote>
            ) : (
              byType(detail.memories).map((block) => (
                <section class="project-block" key={block.type} data-type={block.type}>
                  <h3 class="block-title">
                    <TypeDot type={block.type} />
                    {t(`type.${block.type}`)} <span class="count">{block.memories.length}</span>
                  </h3>
                  <MemoryList memories={block.memories} hideScope />
                </section>
              ))
            ))}
          {tab === 'shared' && <SharedTab detail={detail} />}
          {tab === 'sessions' && <SessionsTab sessions={detail.sessions} />}
          {tab === 'briefing' && <BriefingTab briefing={detail.briefing} />}
        </div>
      </>
    );
  }
  return (
    <section class="page project-page" data-screen={`project-${id}`}>
      {body}
    </section>
  );
}
