// Project colours. Linked projects share one colour: that of the group's member with the most chats (the
// lowest id on a tie). The mapping is recomputed whenever the map data arrives and remembered in local
// storage, so screens drawn before the map is loaded keep the last colours.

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

  const best = new Map<number, ColorProject>();
  for (const p of projects) {
    const root = find(p.id);
    const current = best.get(root);
    if (!current || p.chats > current.chats || (p.chats === current.chats && p.id < current.id)) {
      best.set(root, p);
    }
  }
  return projects.map((p) => [p.id, best.get(find(p.id))!.id]);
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
