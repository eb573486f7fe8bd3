// The project page's head: back link, name, root folder and topics on the left; privacy, a new idea and
// removal on the right. Every change goes through runAction, so the page reloads with the stored values.

import { useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useApp, useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { ProjectSummary } from '../shell/records';
import { Icon } from '../ui/Icons';
import { RemoveDialog } from '../ui/RemoveDialog';
import { Switch } from '../ui/controls';
import { withTopic } from './projectDetail';

export function ProjectHead({ project, onBack }: { project: ProjectSummary; onBack: () => void }) {
  const { t } = useLanguage();
  const { openMemory } = useApp();
  const deps = useActionDeps();
  const [topic, setTopic] = useState('');
  const [removing, setRemoving] = useState(false);

  const setTopics = (topics: string[]) => runAction(deps, () => commands.setProjectTopics(project.id, topics));
  const addTopic = () => {
    const topics = withTopic(project.topics, topic);
    if (!topics) return;
    setTopic('');
    void setTopics(topics);
  };
  const newIdea = async () => {
    const created = await runAction(deps, () =>
      commands.createMemory(project.id, {
        name: t('project.newMemory'),
        description: '',
        body: '…',
        type: 'project',
        scope: 'project',
      }),
    );
    if (created) openMemory(created.id, true);
  };

  return (
    <header class="project-head">
      <button type="button" class="back-link" onClick={onBack}>
        <Icon name="map" size={14} />
        {t('project.backToMap')}
      </button>
      <div class="project-head-row">
        <div class="project-head-main">
          <h1 class="page-title project-name" title={project.name}>
            {project.private && <Icon name="lock" size={20} class="project-lock" />}
            <span class="selectable project-name-text">{project.name}</span>
          </h1>
          <div class="project-root mono selectable" title={project.root}>
            {project.root}
          </div>
          <div class="project-topics">
            <span class="muted">{`${t('project.topics')}:`}</span>
            {project.topics.map((name) => (
              <span class="chip chip-topic" key={name}>
                {`# ${name}`}
                <button
                  type="button"
                  class="chip-remove"
                  aria-label="remove"
                  title="remove"
                  onClick={() => void setTopics(project.topics.filter((x) => x !== name))}
                >
                  <Icon name="x" size={10} />
                </button>
              </span>
            ))}
            <input
              class="topic-input"
              value={topic}
              placeholder={`+ ${t('project.addTopic')}`}
              aria-label={t('project.addTopic')}
              onInput={(e) => setTopic((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  addTopic();
                }
              }}
              onBlur={addTopic}
            />
          </div>
        </div>
        <div class="project-head-actions">
          <label class="switch-line" title={t('project.privateHint')}>
            <Switch
              on={project.private}
              label={t('project.private')}
              onChange={(value) => void runAction(deps, () => commands.setProjectPrivate(project.id, value))}
            />
            <span>{t('project.private')}</span>
          </label>
          <button type="button" class="button" onClick={() => void newIdea()}>
            {`+ ${t('project.newMemory')}`}
          </button>
          <button type="button" class="button danger" title={t('remove.project.hint')} onClick={() => setRemoving(true)}>
            {t('remove.action')}
          </button>
        </div>
      </div>
      {removing && (
        <RemoveDialog
          what={{ kind: 'project', id: project.id, name: project.name }}
          onClose={() => setRemoving(false)}
          onDone={onBack}
        />
      )}
    </header>
  );
}
