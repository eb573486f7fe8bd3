// One accepted idea in the chat panel: its name (opens the drawer), where it is shared, and what can be done
// with it: share it with more projects, make it global, copy it, discard it. On the map a shareable card can
// also be dragged onto a project or the global dock: the card only reports the press, the map runs the drag.

import { useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { discardWithUndo, runAction } from '../app/actions';
import { projectColor } from '../app/colors';
import { candidateTargets } from '../app/groups';
import { commands } from '../shell/commands';
import type { Memory } from '../shell/records';
import { Icon } from './Icons';

export interface ChatShare {
  memory_id: string;
  project_id: number;
  project_name: string;
}

/** What a press on a draggable card hands to the map: the ideas, their name, their chat and its project. */
export interface IdeaDragStart {
  ids: string[];
  label: string;
  chat: string;
  from: number;
}

export type IdeaDragHandler = (event: PointerEvent, idea: IdeaDragStart) => void;

/** Presses on the card's own controls act on those controls; only the rest of the card starts a drag. */
const CONTROLS = 'button, a, input, textarea, select, [contenteditable]';

export interface CardProject {
  id: number;
  name: string;
  private: boolean;
}

export function IdeaCard({
  idea,
  chatProject,
  shares,
  projects,
  onShare,
  onMap,
  chat,
  onDragIdea,
}: {
  idea: Memory;
  chatProject: CardProject;
  /** The chat the idea came from. */
  chat: string;
  /** Given on the map only: a press on the card may start dragging the idea. */
  onDragIdea?: IdeaDragHandler;
  shares: ChatShare[];
  projects: readonly CardProject[];
  onShare: (ids: string[], targets: number[], name: string) => Promise<unknown>;
  /** On the map the hint speaks of dragging; elsewhere of picking. */
  onMap: boolean;
}) {
  const { t } = useLanguage();
  const app = useApp();
  const deps = { ...app, t };
  const [picking, setPicking] = useState(false);
  const [chosen, setChosen] = useState<number[]>([]);
  const global = idea.scope === 'global';
  const canShare = idea.status !== 'new' && !global && !chatProject.private;
  const candidates = candidateTargets(projects, chatProject.id, shares.map((s) => s.project_id));
  const draggable = canShare && onDragIdea !== undefined;
  const press = (event: PointerEvent) => {
    if (!canShare || !onDragIdea || event.button !== 0 || (event.target as Element).closest(CONTROLS)) return;
    onDragIdea(event, { ids: [idea.id], label: idea.name, chat, from: chatProject.id });
  };

  return (
    <article
      class={draggable ? 'idea-card draggable' : 'idea-card'}
      data-idea={idea.id}
      data-shareable={canShare ? '' : undefined}
      data-tour={canShare ? 'idea' : undefined}
      title={draggable ? t('idea.drag') : undefined}
      onPointerDown={press}
    >
      {draggable && <span class="idea-card-grip" aria-hidden="true" />}
      <button type="button" class="idea-card-name" onClick={() => app.openMemory(idea.id)}>
        {idea.name}
      </button>
      {idea.description && <p class="idea-card-description">{idea.description}</p>}
      {shares.length > 0 && (
        <div class="idea-card-shares">
          <span class="idea-card-label">{t('idea.sharedWith')}</span>
          {shares.map((s) => (
            <span class="share-chip" key={s.project_id}>
              <span class="map-project-dot" style={{ background: projectColor(s.project_id) }} />
              {s.project_name}
              <button
                type="button"
                class="share-chip-remove"
                aria-label={t('idea.unshare', { name: s.project_name })}
                title={t('idea.unshare', { name: s.project_name })}
                onClick={() =>
                  runAction(deps, () => commands.unshare([{ memory_id: s.memory_id, project_id: s.project_id }]), t('share.undone'))
                }
              >
                <Icon name="x" size={10} />
              </button>
            </span>
          ))}
        </div>
      )}
      <div class="idea-card-actions">
        <span class="idea-card-state">
          <Icon name={global ? 'global' : 'check'} size={12} />
          {global ? t('idea.isGlobal') : t('idea.accepted')}
        </span>
        {canShare && candidates.length > 0 && (
          <button
            type="button"
            class={picking ? 'chip-button on' : 'chip-button'}
            data-action="share"
            aria-pressed={picking}
            title={onMap ? t('idea.shareHint') : t('idea.shareHintPick')}
            onClick={() => setPicking(!picking)}
          >
            {'→ '}
            {t('idea.share')}
          </button>
        )}
        {!global && (
          <>
            <button
              type="button"
              class="chip-button"
              data-action="global"
              title={t('idea.globalHint')}
              onClick={() => runAction(deps, () => commands.makeGlobal(idea.id), t('idea.toast.global'))}
            >
              {t('idea.global')}
            </button>
            <button type="button" class="chip-button" data-action="copy" title={t('clip.copyHint')} onClick={() => app.copyIdeas([idea])}>
              {t('clip.copy')}
            </button>
          </>
        )}
        <button
          type="button"
          class="chip-button danger"
          data-action="discard"
          title={t('idea.discardHint')}
          onClick={() => discardWithUndo(deps, commands, [idea], t('idea.toast.discarded'))}
        >
          {t('idea.discard')}
        </button>
      </div>
      {picking && (
        <div class="share-picker">
          <span class="idea-card-label">{t('share.pick')}</span>
          <div class="share-picker-options">
            {candidates.map((p) => (
              <button
                type="button"
                key={p.id}
                class={chosen.includes(p.id) ? 'chip-button on' : 'chip-button'}
                aria-pressed={chosen.includes(p.id)}
                onClick={() => setChosen(chosen.includes(p.id) ? chosen.filter((c) => c !== p.id) : [...chosen, p.id])}
              >
                <span class="map-project-dot" style={{ background: projectColor(p.id) }} />
                {p.private && <Icon name="lock" size={10} />}
                {p.name}
              </button>
            ))}
          </div>
          {chosen.length > 0 && (
            <button
              type="button"
              class="button primary small"
              onClick={async () => {
                await onShare([idea.id], chosen, idea.name);
                setChosen([]);
                setPicking(false);
              }}
            >
              {t('share.confirm', { n: chosen.length })}
            </button>
          )}
        </div>
      )}
    </article>
  );
}
