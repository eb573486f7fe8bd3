// What the review list computes from its ideas, apart from drawing them: the project filter with its fallback,
// the groups by project and origin chat (their flat order is the keyboard order), the cleaned and clamped body
// of a card, the keys of the list, and the idea a suggestion keeps by default.

import type { Memory } from '../shell/records';

type Idea = Pick<Memory, 'id' | 'project_id' | 'project_name' | 'origin_session'>;

export interface ProjectOption {
  id: number;
  name: string;
  count: number;
}

/** One button per project of the ideas: most ideas first, then by name. */
export function projectOptions(ideas: readonly Idea[]): ProjectOption[] {
  const byId = new Map<number, ProjectOption>();
  for (const idea of ideas) {
    if (idea.project_id === null) continue;
    const option = byId.get(idea.project_id);
    if (option) option.count += 1;
    else byId.set(idea.project_id, { id: idea.project_id, name: idea.project_name ?? '?', count: 1 });
  }
  return [...byId.values()].sort((a, b) => b.count - a.count || a.name.localeCompare(b.name) || a.id - b.id);
}

/**
 * The filter in force: none unless every project is shown and the ideas span two projects or more, and none
 * once the chosen project has no idea left (accepting its last idea falls back to all).
 */
export function effectiveFilter(
  filter: number | null,
  options: readonly ProjectOption[],
  allProjects: boolean,
): number | null {
  if (filter === null || !allProjects || options.length < 2) return null;
  return options.some((option) => option.id === filter) ? filter : null;
}

export function visibleIdeas<T extends Idea>(ideas: readonly T[], filter: number | null): T[] {
  return filter === null ? [...ideas] : ideas.filter((idea) => idea.project_id === filter);
}

export interface ReviewGroup<T extends Idea> {
  key: string;
  projectId: number | null;
  projectName: string | null;
  chat: string | null;
  ideas: T[];
}

/** Groups by project and origin chat, in the order in which each pair first occurs. */
export function groupIdeas<T extends Idea>(ideas: readonly T[]): ReviewGroup<T>[] {
  // By project, then by chat: the key text is made once a group, not once an idea (thousands in a large inbox).
  const byProject = new Map<number | null, Map<string | null, ReviewGroup<T>>>();
  const groups: ReviewGroup<T>[] = [];
  for (const idea of ideas) {
    let chats = byProject.get(idea.project_id);
    if (!chats) byProject.set(idea.project_id, (chats = new Map()));
    let group = chats.get(idea.origin_session);
    if (!group) {
      group = {
        key: JSON.stringify([idea.project_id, idea.origin_session]),
        projectId: idea.project_id,
        projectName: idea.project_name,
        chat: idea.origin_session,
        ideas: [],
      };
      chats.set(idea.origin_session, group);
      groups.push(group);
    }
    group.ideas.push(idea);
  }
  return groups;
}

/** The ideas in keyboard order: group after group. */
export function keyboardOrder<T extends Idea>(groups: readonly ReviewGroup<T>[]): T[] {
  return groups.flatMap((group) => group.ideas);
}

export function clampCursor(cursor: number, length: number): number {
  return Math.max(0, Math.min(cursor, length - 1));
}

const comparable = (text: string) => text.toLowerCase().replace(/[.\s]+$/u, '');

/**
 * The part of a body worth showing under the name and description: when its first paragraph only repeats the
 * description, the rest; a placeholder body of "…" shows nothing.
 */
export function cleanBody(body: string, description: string): string {
  const trimmed = body.trim();
  const paragraphs = trimmed.split(/\n[ \t]*\r?\n/u);
  if (description.trim() !== '' && comparable(paragraphs[0]) === comparable(description)) {
    return paragraphs.slice(1).join('\n\n').trim();
  }
  return trimmed === '…' ? '' : trimmed;
}

export const CLAMP_CHARS = 220;
export const CLAMP_LINES = 3;

/** A body longer than 220 characters (code points) or with more than 3 non-blank lines is clamped. */
export function needsClamp(text: string): boolean {
  if ([...text].length > CLAMP_CHARS) return true;
  return text.split('\n').filter((line) => line.trim() !== '').length > CLAMP_LINES;
}

export type ReviewMove = 'next' | 'previous' | 'accept' | 'global' | 'discard' | 'open';

/** The list's keys, letters in either case. */
export function reviewMove(key: string): ReviewMove | null {
  switch (key.length === 1 ? key.toLowerCase() : key) {
    case 'j':
    case 'ArrowDown':
      return 'next';
    case 'k':
    case 'ArrowUp':
      return 'previous';
    case 'a':
      return 'accept';
    case 'g':
      return 'global';
    case 'd':
      return 'discard';
    case 'e':
    case 'Enter':
      return 'open';
    default:
      return null;
  }
}

/** The member a suggestion keeps unless the user picks another: most used, then most recently updated. */
export function defaultKeep<T extends Pick<Memory, 'id' | 'use_count' | 'updated_at'>>(members: readonly T[]): T | null {
  let best: T | null = null;
  for (const member of members) {
    if (
      best === null ||
      member.use_count > best.use_count ||
      (member.use_count === best.use_count && Date.parse(member.updated_at) > Date.parse(best.updated_at))
    ) {
      best = member;
    }
  }
  return best;
}

/** The ids a merge or promote sends: every member, and the kept one always among them. */
export function suggestionIds(keep: string, members: readonly Pick<Memory, 'id'>[]): string[] {
  const ids = members.map((member) => member.id);
  return ids.includes(keep) ? ids : [keep, ...ids];
}

/** One drawn row of the list: a group's head, or an idea with its place in the keyboard order. */
export type ReviewRow<T extends Idea> =
  | { kind: 'head'; key: string; group: ReviewGroup<T> }
  | { kind: 'idea'; key: string; idea: T; index: number };

/** The groups as the flat run of rows the windowed list draws; `rowOf[i]` is the row of the i-th idea. */
export function reviewRows<T extends Idea>(groups: readonly ReviewGroup<T>[]): { rows: ReviewRow<T>[]; rowOf: number[] } {
  const rows: ReviewRow<T>[] = [];
  const rowOf: number[] = [];
  for (const group of groups) {
    rows.push({ kind: 'head', key: `g${group.key}`, group });
    for (const idea of group.ideas) {
      rowOf.push(rows.length);
      rows.push({ kind: 'idea', key: `i${idea.id}`, idea, index: rowOf.length - 1 });
    }
  }
  return { rows, rowOf };
}

/** How many project buttons the filter shows before its "More" button. */
export const FILTER_SHOWN = 8;

/**
 * The project buttons on show: all when unfolded, else the first few, and the chosen project even when it is
 * further down; `hidden` counts the rest.
 */
export function shownOptions(
  options: readonly ProjectOption[],
  filter: number | null,
  unfolded: boolean,
  limit = FILTER_SHOWN,
): { shown: ProjectOption[]; hidden: number } {
  if (unfolded || options.length <= limit + 1) return { shown: [...options], hidden: 0 };
  const shown = options.slice(0, limit);
  const chosen = options.findIndex((option) => option.id === filter);
  if (chosen >= limit) shown.push(options[chosen]);
  return { shown, hidden: options.length - shown.length };
}

/** How many members a suggestion card lists before its "More". */
export const MEMBERS_SHOWN = 6;

/** The members a card lists: all when unfolded or few, else the first ones and the kept one. */
export function shownMembers<T extends Pick<Memory, 'id'>>(members: readonly T[], keep: string | null, unfolded: boolean): T[] {
  if (unfolded || members.length <= MEMBERS_SHOWN + 1) return [...members];
  const shown = members.slice(0, MEMBERS_SHOWN);
  const kept = members.find((member) => member.id === keep);
  if (kept && !shown.includes(kept)) shown.push(kept);
  return shown;
}
