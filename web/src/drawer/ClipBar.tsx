// The bar of copied ideas, at the top of the main area while the clip holds any: what is copied, a button to
// paste it into the shown project, a menu of the other projects, and Clear. PasteHandler is Primary+V.
// The clip stays until it is cleared or replaced, but the bar gets out of the way: after a paste, or after a
// while untouched, it folds to a small button that opens it again, so it never sits for good over what lies
// under it (the chat panel's head, a page's title). A new copy opens it.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { isEditableTarget, modalOpen } from '../app/pageKeys';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import { primaryHeld, shortcutLabel } from '../shell/platform';
import type { Memory, Overview, OverviewProject } from '../shell/records';
import { Icon } from '../ui/Icons';
import { ProjectMenu } from '../ui/ProjectMenu';
import { pasteIdeas, pasteTargets } from './paste';

export interface ClipBarProps {
  clip: Memory[];
  projectId: number | null;
  overview: Overview | null;
  onClear: () => void;
}

function usePaste() {
  const deps = useActionDeps();
  return (clip: Memory[], project: OverviewProject) => pasteIdeas(deps, commands, clip, project);
}

/** How long an untouched bar stays open before it folds. */
export const CLIP_FOLD_MS = 8000;

export function ClipBar({ clip, projectId, overview, onClear }: ClipBarProps) {
  const { t } = useLanguage();
  const pasteInto = usePaste();
  const { here, others } = pasteTargets(clip, projectId, overview);
  const [folded, setFolded] = useState(false);
  const [touched, setTouched] = useState(0);
  const bar = useRef<HTMLDivElement>(null);

  // A new copy opens the bar again.
  useEffect(() => setFolded(false), [clip]);
  // Folds after a while untouched; the pointer over it or the focus inside keeps it open.
  useEffect(() => {
    if (folded) return;
    const timer = setTimeout(() => {
      const element = bar.current;
      if (element && (element.matches(':hover') || element.contains(document.activeElement))) setTouched((n) => n + 1);
      else setFolded(true);
    }, CLIP_FOLD_MS);
    return () => clearTimeout(timer);
  }, [folded, clip, touched]);

  const paste = async (ideas: Memory[], project: OverviewProject) => {
    if (await pasteInto(ideas, project)) setFolded(true);
  };
  const text =
    clip.length === 1 ? t('clip.oneCopied', { name: clip[0].name }) : t('clip.copied', { n: clip.length });

  if (folded) {
    return (
      <div class="clip-bar folded" role="region" aria-label={t('clip.copy')}>
        <button type="button" class="icon-button clip-unfold" title={text} aria-label={text} onClick={() => setFolded(false)}>
          <Icon name="copy" />
          <span class="clip-count">{clip.length}</span>
        </button>
      </div>
    );
  }

  return (
    <div class="clip-bar" role="region" aria-label={t('clip.copy')} ref={bar}>
      <Icon name="copy" />
      <span class="clip-text" title={text}>
        {text}
      </span>
      {here && (
        <button type="button" class="button small primary" onClick={() => void paste(clip, here)}>
          {t('clip.pasteHere', { name: here.name })}
          <span class="keycap">{shortcutLabel('V')}</span>
        </button>
      )}
      {others.length > 0 && (
        <ProjectMenu
          class="clip-menu-anchor"
          buttonClass="button small"
          label={t('clip.pasteIn')}
          options={others}
          onPick={(id) => {
            const project = others.find((p) => p.id === id);
            if (project) void paste(clip, project);
          }}
        />
      )}
      <button type="button" class="button small clip-clear" title={t('clip.clear')} onClick={onClear}>
        <Icon name="x" size={12} />
        {t('clip.clear')}
      </button>
    </div>
  );
}

/** Primary+V pastes the clip into the shown project, when the overview lists it and no field takes the key. */
export function PasteHandler({ clip, projectId, overview }: Omit<ClipBarProps, 'onClear'>) {
  const paste = usePaste();
  const current = useRef({ clip, projectId, overview, paste });
  current.current = { clip, projectId, overview, paste };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!primaryHeld(event) || event.key.toLowerCase() !== 'v') return;
      const { clip, projectId, overview, paste } = current.current;
      if (clip.length === 0 || projectId === null || isEditableTarget(event.target) || modalOpen()) return;
      const project = overview?.projects.find((p) => p.id === projectId);
      if (!project) return;
      event.preventDefault();
      void paste(clip, project);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return null;
}
