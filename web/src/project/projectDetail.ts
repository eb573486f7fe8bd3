// What the project page reads of `project_detail`, and the small decisions it makes over it: which tab opens,
// how its ideas group by type, what a new topic adds, which projects it may connect to and how full the
// briefing is.

import type { Memory, OverviewProject, ProjectSummary } from '../shell/records';

export interface ProjectSession {
  id: string;
  title: string;
  started_at: string;
  ended_at: string | null;
  saved: number;
  used: number;
}

export interface BriefingStats {
  text: string;
  chars: number;
  tokens: number;
  included: number;
  omitted: number;
}

export interface ProjectDetail {
  project: ProjectSummary;
  memories: Memory[];
  proposed: Memory[];
  chat_titles: Record<string, string>;
  shared_in: Memory[];
  connected: Array<{ id: number; name: string }>;
  shared_with: Memory[];
  sessions: ProjectSession[];
  briefing: BriefingStats;
}

export type ProjectTab = 'review' | 'memories' | 'shared' | 'sessions' | 'briefing';

/** The tab shown: the one chosen, else review while ideas wait for it, else the project's ideas. */
export function shownTab(chosen: ProjectTab | null, proposed: number): ProjectTab {
  return chosen ?? (proposed > 0 ? 'review' : 'memories');
}

/** The order in which the ideas tab lists the types. */
export const TYPE_ORDER = ['feedback', 'user', 'project', 'reference'] as const;

/** One block per type in the fixed order, empty types left out, ideas in their listed order. */
export function byType(memories: readonly Memory[]): Array<{ type: string; memories: Memory[] }> {
  return TYPE_ORDER.map((type) => ({ type, memories: memories.filter((m) => m.type === type) })).filter(
    (block) => block.memories.length > 0,
  );
}

/** The topics after adding the field's text, or null when the text is blank (nothing to send). */
export function withTopic(topics: readonly string[], text: string): string[] | null {
  const topic = text.trim();
  return topic ? [...topics, topic] : null;
}

/** The projects this one may connect to: listed, not itself, not private, not already in its group. */
export function connectCandidates(
  projects: readonly Pick<OverviewProject, 'id' | 'name' | 'private'>[],
  self: number,
  connected: readonly { id: number }[],
): Array<Pick<OverviewProject, 'id' | 'name'>> {
  const inGroup = new Set(connected.map((c) => c.id));
  return projects.filter((p) => p.id !== self && !p.private && !inGroup.has(p.id)).map(({ id, name }) => ({ id, name }));
}

/** The briefing meter's fill in percent: full at 10000 characters. */
export function briefingFill(chars: number): number {
  return Math.min(100, (Math.max(0, chars) / 10000) * 100);
}

/** The shared tab's count: group members, ideas shared into the project and ideas that reach it by topic. */
export function sharedCount(detail: Pick<ProjectDetail, 'connected' | 'shared_with' | 'shared_in'>): number {
  return detail.connected.length + detail.shared_with.length + detail.shared_in.length;
}
