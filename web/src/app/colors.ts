// Project colours. Linked projects share one colour: that of the group's member with the most chats (the
// lowest id on a tie). The mapping is recomputed whenever the map data arrives and remembered in local
// storage, so screens drawn before the map is loaded keep the last colours.

import { groupsOf } from './groups';
import { stored, type ColorPairs } from './storage';

export interface ColorProject {
  id: number;
  chats: number;
}

export interface ColorLink {
  a: number;
  b: number;
}

/** Every listed project mapped to its group's representative, as [id, representative] pairs. */
export function colorGroups(projects: readonly ColorProject[], links: readonly ColorLink[]): ColorPairs {
  const byId = new Map(projects.map((p) => [p.id, p]));
  const colorOf = new Map<number, number>();
  for (const members of groupsOf(projects, links)) {
    let best = byId.get(members[0])!;
    for (const id of members) {
      const p = byId.get(id)!;
      if (p.chats > best.chats || (p.chats === best.chats && p.id < best.id)) best = p;
    }
    for (const id of members) colorOf.set(id, best.id);
  }
  return projects.map((p) => [p.id, colorOf.get(p.id)!]);
}

let representative = new Map<number, number>(stored.colorGroups.read());

/** Replaces the mapping in memory and in storage. */
export function setColorGroups(pairs: ColorPairs): void {
  representative = new Map(pairs);
  stored.colorGroups.write(pairs);
}

/** Recomputes the mapping from freshly loaded map data. */
export function updateColorGroups(projects: readonly ColorProject[], links: readonly ColorLink[]): void {
  setColorGroups(colorGroups(projects, links));
}

/** Reloads the mapping from storage (page start, and tests). */
export function loadColorGroups(): void {
  representative = new Map(stored.colorGroups.read());
}

/** The palette index of a project: its representative's id (or its own) modulo ten. */
export function colorIndex(id: number): number {
  const rep = representative.get(id) ?? id;
  return ((rep % 10) + 10) % 10;
}

/** The CSS colour of a project, see-through below alpha 1. */
export function projectColor(id: number, alpha = 1): string {
  const color = `var(--p${colorIndex(id)})`;
  if (alpha >= 1) return color;
  return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
}
