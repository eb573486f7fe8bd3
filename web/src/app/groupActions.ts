// Linking, leaving, sharing, copying and moving, as the map and the table offer them: each turns the user's
// intent into the program's commands, refreshes the page and says what happened in a toast whose Undo reverses
// exactly what was done. Link changes run strictly one after another, because each depends on the last.

import type { Commands } from '../shell/commands';
import type { CairnMap, Memory, ProjectGroup, Share } from '../shell/records';
import { failureText, restoreStatus, runAction, type ActionDeps } from './actions';
import { groupsOf } from './groups';

export interface LeaveOutcome {
  removed: Array<[number, number]>;
  added: Array<[number, number]>;
}

export interface GroupActionDeps extends ActionDeps {
  commands: Commands;
}

type Idea = Pick<Memory, 'id' | 'name' | 'status'>;

/** How the program compares idea names when it copies: blanks around them and case do not count. */
export function nameKey(name: string): string {
  return name.trim().toLowerCase();
}

/** "share.doneMany", "share.done" or "share.doneOne" with its values, for a non-empty share answer. */
export function shareToast(
  answer: readonly Share[],
  nameOf: (id: number) => string,
  ideaName?: string,
): { key: string; params: Record<string, string | number> } {
  const targets: number[] = [];
  for (const s of answer) if (!targets.includes(s.project_id)) targets.push(s.project_id);
  const names = targets.map(nameOf).join(', ');
  const n = new Set(answer.map((s) => s.memory_id)).size;
  if (n > 1) return { key: 'share.doneMany', params: { n, names } };
  if (ideaName !== undefined) return { key: 'share.done', params: { idea: ideaName, names } };
  return { key: 'share.doneOne', params: { names } };
}

/** The source ideas a move archives: for each copy, the first not yet matched idea of the same name. */
export function movedIdeas<T extends Pick<Memory, 'name'>>(ideas: readonly T[], copies: readonly Pick<Memory, 'name'>[]): T[] {
  const left = [...ideas];
  const moved: T[] = [];
  for (const copy of copies) {
    const at = left.findIndex((idea) => nameKey(idea.name) === nameKey(copy.name));
    if (at >= 0) moved.push(...left.splice(at, 1));
  }
  return moved;
}

export function groupActions(
  data: Pick<CairnMap, 'projects' | 'links' | 'groups'>,
  deps: GroupActionDeps,
  onJoined?: (members: Set<number>) => void,
) {
  const { commands, t } = deps;
  const groupList = groupsOf(data.projects, data.links);
  const groups = new Map<number, number[]>();
  for (const members of groupList) for (const id of members) groups.set(id, members);
  const project = (id: number) => data.projects.find((p) => p.id === id);

  const isPrivate = (id: number) => project(id)?.private ?? false;
  const nameOf = (id: number) => project(id)?.name ?? '?';
  const canLink = (a: number, b: number) => a !== b && !isPrivate(a) && !isPrivate(b);
  const membersOf = (id: number) => groups.get(id) ?? [id];
  const sameGroup = (a: number, b: number) => membersOf(a).includes(b);
  const groupOf = (ids: readonly number[]): ProjectGroup | undefined =>
    data.groups.find((g) => g.projects.some((p) => ids.includes(p)));
  const groupLabel = (ids: readonly number[]) => {
    const record = groupOf(ids);
    return record?.name || t('map.group.default', { n: record?.number || 1 });
  };

  const fail = (error: unknown) => deps.toast(failureText(t, error), true);
  const undo = (step: () => Promise<unknown>) => ({
    label: t('common.undo'),
    run: () => runAction(deps, step, t('share.undone')),
  });

  async function restoreLinks(outcome: LeaveOutcome): Promise<void> {
    for (const [a, b] of outcome.added) await commands.unlinkProjects(a, b);
    for (const [a, b] of outcome.removed) await commands.linkProjects(a, b);
  }

  async function deleteCopies(copies: readonly Pick<Memory, 'id'>[]): Promise<void> {
    for (const copy of copies) {
      await commands.archive(copy.id);
      await commands.deleteIdea(copy.id);
    }
  }

  async function renameGroup(ids: readonly number[], text: string): Promise<void> {
    if (text.trim() === groupLabel(ids)) return;
    await runAction(deps, () => commands.renameGroup(ids[0], text));
  }

  async function joinGroup(a: number, b: number): Promise<boolean> {
    if (!canLink(a, b)) {
      deps.toast(t('map.cannotLink'), true);
      return false;
    }
    if (sameGroup(a, b)) {
      deps.toast(t('map.alreadyLinked'));
      return false;
    }
    const target = membersOf(b);
    const label = target.length >= 2 ? groupLabel(target) : null;
    const own = membersOf(a);
    let left: LeaveOutcome | null = null;
    try {
      if (own.length >= 2) left = (await commands.leaveGroup(a)) as LeaveOutcome;
      await commands.linkProjects(a, b);
    } catch (error) {
      // What already succeeded stays done; the page shows the state the program now has.
      deps.refresh();
      fail(error);
      return false;
    }
    onJoined?.(new Set([...own, ...target]));
    deps.refresh();
    const message = label ? t('map.joined', { a: nameOf(a), group: label }) : t('map.linked', { a: nameOf(a), b: nameOf(b) });
    deps.toast(
      message,
      false,
      undo(async () => {
        await commands.unlinkProjects(a, b);
        if (left) await restoreLinks(left);
      }),
    );
    return true;
  }

  async function leaveGroup(a: number): Promise<boolean> {
    const label = groupLabel(membersOf(a));
    let outcome: LeaveOutcome;
    try {
      outcome = (await commands.leaveGroup(a)) as LeaveOutcome;
    } catch (error) {
      fail(error);
      return false;
    }
    deps.refresh();
    deps.toast(t('map.left', { a: nameOf(a), group: label }), false, undo(() => restoreLinks(outcome)));
    return true;
  }

  async function shareNow(action: () => Promise<Share[]>, ideaName?: string): Promise<Share[] | null> {
    let answer: Share[];
    try {
      answer = await action();
    } catch (error) {
      fail(error);
      return null;
    }
    deps.refresh();
    if (answer.length === 0) {
      deps.toast(t('share.already'));
      return answer;
    }
    const { key, params } = shareToast(answer, nameOf, ideaName);
    deps.toast(t(key, params), false, undo(() => commands.unshare(answer)));
    return answer;
  }

  async function unshareFrom(ids: readonly string[], projectId: number): Promise<boolean> {
    try {
      await commands.unshare(ids.map((id) => ({ memory_id: id, project_id: projectId })));
    } catch (error) {
      fail(error);
      return false;
    }
    deps.refresh();
    deps.toast(t('map.unshared', { name: nameOf(projectId) }), false, undo(() => commands.shareIdeas([...ids], [projectId])));
    return true;
  }

  async function copyTo(ideas: readonly Idea[], projectId: number, quiet = false): Promise<Memory[] | null> {
    let copies: Memory[];
    try {
      copies = await commands.copyIdeas(
        ideas.map((i) => i.id),
        projectId,
      );
    } catch (error) {
      fail(error);
      return null;
    }
    if (quiet) return copies;
    deps.refresh();
    const name = nameOf(projectId);
    if (copies.length === 0) deps.toast(t('clip.nothing', { name }));
    else {
      const message = copies.length === 1 ? t('table.copied.one', { idea: copies[0].name, name }) : t('table.copied', { n: copies.length, name });
      deps.toast(message, false, undo(() => deleteCopies(copies)));
    }
    return copies;
  }

  async function moveTo(ideas: readonly Idea[], projectId: number): Promise<boolean> {
    const copies = await copyTo(ideas, projectId, true);
    if (!copies) return false;
    const moved = movedIdeas(ideas, copies).map((i) => ({ id: i.id, name: i.name, status: i.status }));
    try {
      await Promise.all(moved.map((i) => commands.archive(i.id)));
    } catch (error) {
      deps.refresh();
      fail(error);
      return false;
    }
    deps.refresh();
    const name = nameOf(projectId);
    if (moved.length === 0) {
      deps.toast(t('clip.nothing', { name }));
      return true;
    }
    const message = moved.length === 1 ? t('table.moved.one', { idea: moved[0].name, name }) : t('table.moved', { n: moved.length, name });
    deps.toast(
      message,
      false,
      undo(async () => {
        await Promise.all(moved.map((i) => restoreStatus(commands, i)));
        await deleteCopies(copies);
      }),
    );
    return true;
  }

  return {
    groups,
    isPrivate,
    nameOf,
    canLink,
    sameGroup,
    membersOf,
    groupOf,
    groupLabel,
    renameGroup,
    joinGroup,
    leaveGroup,
    shareNow,
    unshareFrom,
    copyTo,
    moveTo,
    undo,
  };
}

export type GroupActions = ReturnType<typeof groupActions>;
