// Small map records for the map's tests.

import type { CairnMap, MapChat, MapProject } from '../shell/records';
import type { SceneMarks } from './scene';

export function project(id: number, name: string, extra: Partial<MapProject> = {}): MapProject {
  return { id, root: `/work/${name}`, name, private: false, topics: [], chats: 0, proposed: 0, accepted: 0, shared_in: 0, ...extra };
}

export function chat(id: string, projectId: number, extra: Partial<MapChat> = {}): MapChat {
  return {
    id,
    project_id: projectId,
    title: `Chat ${id}`,
    started_at: '2026-12-01T10:00:00Z',
    last_active_at: '2026-12-01T11:00:00Z',
    ideas: 1,
    proposed: 0,
    global_ideas: 0,
    ...extra,
  };
}

export function mapOf(parts: Partial<CairnMap>): CairnMap {
  const chats = parts.chats ?? [];
  const projects = (parts.projects ?? []).map((p) => ({ ...p, chats: chats.filter((c) => c.project_id === p.id).length }));
  return {
    chats,
    links: [],
    shares: [],
    groups: [],
    hidden: 0,
    pending: 0,
    asked: 0,
    proposed: 0,
    global: 0,
    ...parts,
    projects,
  };
}

/** A drawing with nothing selected, hovered, dragged or rippling. */
export const noMarks: SceneMarks = {
  selected: null,
  hoveredChat: null,
  hoveredProject: null,
  hoveredShare: null,
  focusedGroup: null,
  leaving: null,
  dockHover: false,
  drop: null,
  ripples: [],
};
