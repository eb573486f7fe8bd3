// Linked projects form groups: the map draws a frame around each, the table gives each a band, the actions
// join and leave them. One union-find for all of them, so every screen agrees on who belongs together.

import type { ProjectGroup } from '../shell/records';
import type { Translator } from '../i18n/translate';

export interface GroupLink {
  a: number;
  b: number;
}

/**
 * The groups of the listed projects: a link joins two projects only when both are listed. Each group lists its
 * members in the order of `projects`; the groups come in the order of their first member. A project without
 * links is a group of one.
 */
export function groupsOf(projects: readonly { id: number }[], links: readonly GroupLink[]): number[][] {
  const parent = new Map<number, number>();
  for (const p of projects) parent.set(p.id, p.id);
  const find = (id: number): number => {
    let root = id;
    while (parent.get(root) !== root) root = parent.get(root)!;
    for (let at = id; at !== root; ) {
      const next = parent.get(at)!;
      parent.set(at, root);
      at = next;
    }
    return root;
  };
  for (const { a, b } of links) {
    if (!parent.has(a) || !parent.has(b)) continue;
    const ra = find(a);
    const rb = find(b);
    if (ra !== rb) parent.set(ra, rb);
  }
  const byRoot = new Map<number, number[]>();
  for (const p of projects) {
    const root = find(p.id);
    const members = byRoot.get(root);
    if (members) members.push(p.id);
    else byRoot.set(root, [p.id]);
  }
  return [...byRoot.values()];
}

/** The key of a group: its member ids in ascending order joined by "-". */
export function groupKey(ids: readonly number[]): string {
  return [...ids].sort((a, b) => a - b).join('-');
}

/** The program's record of the group a project belongs to, when it has one. */
export function groupRecordOf(groups: readonly ProjectGroup[], projectId: number): ProjectGroup | undefined {
  return groups.find((g) => g.projects.includes(projectId));
}

/** A group's name, else "Group n" with the program's number for it (1 when it has none yet). */
export function groupLabel(t: Translator, groups: readonly ProjectGroup[], projectId: number): string {
  const record = groupRecordOf(groups, projectId);
  if (record?.name) return record.name;
  return t('map.group.default', { n: record?.number || 1 });
}

/**
 * The projects a source may still share with or link to: every project but the source itself and those given
 * (already shared with, or already in its group); private ones only when asked for.
 */
export function candidateTargets<P extends { id: number; private: boolean }>(
  projects: readonly P[],
  source: number,
  exclude: readonly number[] = [],
  withPrivate = true,
): P[] {
  return projects.filter((p) => p.id !== source && !exclude.includes(p.id) && (withPrivate || !p.private));
}
