// What the ideas page computes apart from drawing: its groups (by theme or by project), the group in force,
// and the search that waits for the typing to pause and shows an answer only under the query it answers.

import type { Memory } from '../shell/records';

export interface Theme {
  name: string;
  topic: boolean;
  ids: string[];
}

export interface IdeaThemes {
  ideas: Memory[];
  themes: Theme[];
}

export type Grouping = 'theme' | 'project';

export interface IdeaGroup {
  key: string;
  label: string;
  /** The project of a project group, for its colour dot. */
  projectId: number | null;
  ideas: Memory[];
}

/** The groups of one tab: themes in their own order, or projects with the most ideas first. */
export function ideaGroups(data: IdeaThemes, grouping: Grouping): IdeaGroup[] {
  if (grouping === 'theme') {
    const byId = new Map(data.ideas.map((idea) => [idea.id, idea]));
    return data.themes.map((theme) => ({
      key: `t:${theme.name}`,
      label: theme.topic ? `# ${theme.name}` : theme.name,
      projectId: null,
      // A theme may name an idea the list no longer holds (discarded meanwhile): it is passed over.
      ideas: theme.ids.flatMap((id) => byId.get(id) ?? []),
    }));
  }
  const byProject = new Map<number, IdeaGroup>();
  for (const idea of data.ideas) {
    if (idea.project_id === null) continue;
    let group = byProject.get(idea.project_id);
    if (!group) {
      group = { key: `p:${idea.project_id}`, label: idea.project_name ?? '?', projectId: idea.project_id, ideas: [] };
      byProject.set(idea.project_id, group);
    }
    group.ideas.push(idea);
  }
  // A stable sort keeps projects with as many ideas in the order they first appear.
  return [...byProject.values()].sort((a, b) => b.ideas.length - a.ideas.length);
}

/** The chosen group, or the first one when none is chosen or the chosen one is gone. */
export function chosenGroup(groups: readonly IdeaGroup[], key: string | null): IdeaGroup | null {
  return groups.find((group) => group.key === key) ?? groups[0] ?? null;
}

export const SEARCH_DELAY_MS = 120;

export interface Answered<T> {
  query: string;
  result: T;
}

/** An answer is shown only while the field still holds the query it answers. */
export function shownResult<T>(answered: Answered<T> | null, query: string): T | null {
  return answered !== null && answered.query === query.trim() ? answered.result : null;
}

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (timer: unknown) => void;
}

const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

/**
 * Runs the search once the query has stopped changing for the delay. Every change cancels the wait; an empty
 * query (blanks only) sends nothing.
 */
export function searchScheduler(search: (query: string) => void, delay = SEARCH_DELAY_MS, timers = browserTimers) {
  let timer: unknown = null;
  const cancel = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  return {
    change(query: string) {
      cancel();
      const trimmed = query.trim();
      if (trimmed === '') return;
      timer = timers.set(() => {
        timer = null;
        search(trimmed);
      }, delay);
    },
    cancel,
  };
}
