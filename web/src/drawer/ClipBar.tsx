// The bar of copied ideas, at the top of the main area while the clip holds any: what is copied, a button to
// paste it into the shown project, a menu of the other projects, and Clear. PasteHandler is Primary+V.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import { isEditableTarget, modalOpen } from '../app/pageKeys';
import { commands } from '../shell/commands';
import { primaryHeld, shortcutLabel } from '../shell/platform';
import type { Memory, Overview, OverviewProject } from '../shell/records';
import { Icon } from '../ui/Icons';
import { pasteIdeas, pasteTargets } from './paste';

export interface ClipBarProps {
  clip: Memory[];
  projectId: number | null;
  overview: Overview | null;
  onClear: () => void;
}

function usePaste() {
  const app = useApp();
  const { t } = useLanguage();
  return (clip: Memory[], project: OverviewProject) =>
    pasteIdeas({ refresh: app.refresh, toast: app.toast, t }, commands, clip, project);
}

export function ClipBar({ clip, projectId, overview, onClear }: ClipBarProps) {
  const { t } = useLanguage();
  const paste = usePaste();
  const [menuOpen, setMenuOpen] = useState(false);
  const { here, others } = pasteTargets(clip, projectId, overview);
  const anchor = useRef<HTMLSpanElement>(null);

  // The open menu takes Escape before anything else, and a press anywhere outside it closes it.
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      setMenuOpen(false);
    };
    const onPress = (event: PointerEvent) => {
      if (!anchor.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPress, true);
    };
  }, [menuOpen]);
  return (
    <div class="clip-bar" role="region" aria-label={t('clip.copy')}>
      <Icon name="copy" />
      <span class="clip-text">
        {clip.length === 1 ? t('clip.oneCopied', { name: clip[0].name }) : t('clip.copied', { n: clip.length })}
      </span>
      {here && (
        <button type="button" class="button small primary" onClick={() => void paste(clip, here)}>
          {t('clip.pasteHere', { name: here.name })}
          <span class="keycap">{shortcutLabel('V')}</span>
        </button>
      )}
      {others.length > 0 && (
        <span class="clip-menu-anchor" ref={anchor}>
          <button
            type="button"
            class="button small"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen(!menuOpen)}
          >
            {t('clip.pasteIn')}
          </button>
          {menuOpen && (
            <div class="clip-menu" role="menu" data-modal="" aria-label={t('clip.pasteIn')}>
              {others.map((project) => (
                <button
                  type="button"
                  role="menuitem"
                  key={project.id}
                  class="menu-item"
                  onClick={() => {
                    setMenuOpen(false);
                    void paste(clip, project);
                  }}
                >
                  <span class="dot" style={{ background: projectColor(project.id) }} />
                  {project.name}
                </button>
              ))}
            </div>
          )}
        </span>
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
