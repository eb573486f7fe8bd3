// What a removal takes along, in words, and what the trash shows of its discarded ideas. Both are plain
// functions of the program's answers so that every count rule is checked without a page.

import { countText, type Translator } from '../i18n/translate';
import type { Memory } from '../shell/records';

/** What `preview_remove_chat` and `preview_remove_project` answer. */
export interface RemovalPreview {
  chats: number;
  /** Accepted ideas that leave with it. */
  ideas: number;
  /** Proposed ideas that leave with it. */
  proposed: number;
  /** Global ideas that stay. */
  global: number;
}

export interface RemovalTarget {
  kind: 'chat' | 'project';
  id: string | number;
  name: string;
}

/**
 * A removed project's line in the trash: its chats and ideas, each in the singular when it is exactly one
 * ("1 chat, 4 ideas"), which a single text with two counts can't say.
 */
export function removedProjectMeta(t: Translator, chats: number, ideas: number): string {
  const key = chats === 1 ? (ideas === 1 ? 'removed.project.metaOne' : 'removed.project.metaChatOne')
    : ideas === 1 ? 'removed.project.metaIdeaOne' : 'removed.project.meta';
  return t(key, { chats, ideas });
}

/** The dialog's sentences, one paragraph each; the last one (the cloud note) is drawn faint. */
export function removalSentences(t: Translator, what: RemovalTarget, preview: RemovalPreview): string[] {
  const p = preview.ideas + preview.proposed;
  const opening =
    what.kind === 'chat'
      ? t('remove.chat.what', { name: what.name })
      : preview.chats === 1
        ? t('remove.project.whatOne')
        : t('remove.project.what', { n: preview.chats });
  let ideas = p === 0 ? t('remove.noIdeas') : p === 1 ? t('remove.ideasOne') : t('remove.ideas', { n: p });
  if (preview.proposed > 0 && p > 1) ideas += ` ${countText(t, 'remove.proposed', preview.proposed)}`;
  if (preview.global > 0) {
    ideas += ` ${preview.global === 1 ? t('remove.globalOne') : t('remove.global', { n: preview.global })}`;
  }
  return [
    opening,
    ideas,
    t(what.kind === 'chat' ? 'remove.chat.claude' : 'remove.project.claude'),
    t('remove.back'),
    t('remove.cloud'),
  ];
}

export interface RemovedProject {
  id: number;
  name: string;
  root: string;
  removed_at: string;
  chats: number;
  ideas: number;
}

export interface RemovedChat {
  id: string;
  title: string;
  project_id: number | null;
  project_name: string | null;
  removed_at: string;
  ideas: number;
}

export interface DiscardedIdea extends Memory {
  /** False for an imported idea whose Claude Code memory file still holds it. */
  deletable: boolean;
}

/** What `removed` answers: the trash. The program lists at most 200 discarded ideas, newest first. */
export interface RemovedListing {
  projects: RemovedProject[];
  chats: RemovedChat[];
  ideas: DiscardedIdea[];
  ideas_total: number;
}

/** How many discarded ideas the trash shows folded. */
export const FOLDED_IDEAS = 6;

export interface TrashIdeas {
  shown: DiscardedIdea[];
  /** The fold toggle's text, or null when everything fits folded. */
  toggle: string | null;
  /** "Showing the newest n of total", when expanded and the program listed fewer than it holds. */
  more: string | null;
}

export function trashIdeas(t: Translator, listing: Pick<RemovedListing, 'ideas' | 'ideas_total'>, expanded: boolean): TrashIdeas {
  const listed = listing.ideas.length;
  const foldable = listed > FOLDED_IDEAS;
  return {
    shown: foldable && !expanded ? listing.ideas.slice(0, FOLDED_IDEAS) : listing.ideas,
    toggle: foldable ? (expanded ? t('removed.showFew') : t('removed.showAll', { n: listed })) : null,
    more: foldable && expanded && listing.ideas_total > listed ? t('removed.more', { n: listed, total: listing.ideas_total }) : null,
  };
}

/**
 * Removed projects or chats as the trash shows them: like the discarded ideas, the first few unless unfolded,
 * so two hundred removed chats do not make the settings page twenty screens long.
 */
export function trashFold<T>(t: Translator, items: readonly T[], expanded: boolean): { shown: readonly T[]; toggle: string | null } {
  const foldable = items.length > FOLDED_IDEAS;
  return {
    shown: foldable && !expanded ? items.slice(0, FOLDED_IDEAS) : items,
    toggle: foldable ? (expanded ? t('removed.showFew') : t('removed.showAll', { n: items.length })) : null,
  };
}

export function trashEmpty(listing: RemovedListing): boolean {
  return listing.projects.length === 0 && listing.chats.length === 0 && listing.ideas.length === 0;
}
