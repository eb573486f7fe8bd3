// The table's rows and sections: one row per idea with its chat, project, state and shares, grouped by
// project (linked groups first, as bands), by chat, by state, or not at all. Also where a row menu opens.
// Pure functions of the loaded data, so each grouping is checked without a browser.

import { groupsOf } from '../app/groups';
import type { TableGroupBy } from '../app/storage';
import type { CairnMap, MapChat, MapProject, Memory } from '../shell/records';

export type IdeaState = 'proposed' | 'accepted' | 'global';
export type Column = 'sel' | 'idea' | 'state' | 'chat' | 'project' | 'shared' | 'act';

export interface Row {
  idea: Memory;
  state: IdeaState;
  chat: MapChat | null;
  project: number | null;
  shares: number[];
}

export const COLUMNS: Record<TableGroupBy, Column[]> = {
  project: ['sel', 'idea', 'state', 'chat', 'shared', 'act'],
  chat: ['sel', 'idea', 'state', 'shared', 'act'],
  state: ['sel', 'idea', 'chat', 'project', 'shared', 'act'],
  none: ['sel', 'idea', 'state', 'chat', 'project', 'shared', 'act'],
};

const WIDTHS: Record<Column, string> = {
  sel: '16px',
  idea: 'minmax(210px, 1.5fr)',
  state: '112px',
  chat: 'minmax(150px, 1.15fr)',
  project: 'minmax(110px, .7fr)',
  shared: 'minmax(110px, .7fr)',
  act: '126px',
};

export function gridTemplate(mode: TableGroupBy): string {
  return COLUMNS[mode].map((c) => WIDTHS[c]).join(' ');
}

const MIN_WIDTHS: Record<Column, number> = { sel: 16, idea: 210, state: 112, chat: 150, project: 110, shared: 110, act: 126 };

/**
 * The narrowest a row of this mode can be without its cells leaving it: the columns' minimums, the gaps
 * between them (the style's --table-gap) and the row's padding and border. A table narrower than that scrolls
 * sideways instead of pushing Accept and the menu out of their row.
 */
export function rowMinWidth(mode: TableGroupBy): string {
  const columns = COLUMNS[mode];
  const sum = columns.reduce((total, c) => total + MIN_WIDTHS[c], 0);
  return `calc(${sum + 19}px + ${columns.length - 1} * var(--table-gap, 12px))`;
}

export function stateOf(idea: Pick<Memory, 'scope' | 'status'>): IdeaState {
  if (idea.scope === 'global') return 'global';
  return idea.status === 'new' ? 'proposed' : 'accepted';
}

type MapPart = Pick<CairnMap, 'chats' | 'shares'>;

/** One row per idea; chats and shares come from the full map (every chat), else from the map page's. */
export function buildRows(ideas: readonly Memory[], full: MapPart | null, map: MapPart): Row[] {
  const chats = new Map<string, MapChat>();
  for (const c of map.chats) chats.set(c.id, c);
  for (const c of full?.chats ?? []) chats.set(c.id, c);
  const shares = new Map<string, number[]>();
  for (const s of (full ?? map).shares) {
    for (const id of s.memories) {
      const list = shares.get(id) ?? [];
      if (!list.includes(s.to)) list.push(s.to);
      shares.set(id, list);
    }
  }
  return ideas.map((idea) => {
    const chat = idea.origin_session ? (chats.get(idea.origin_session) ?? null) : null;
    return { idea, state: stateOf(idea), chat, project: chat ? chat.project_id : idea.project_id, shares: shares.get(idea.id) ?? [] };
  });
}

const activity = (chat: MapChat | null) => (chat ? (chat.last_active_at ?? chat.started_at ?? '') : '');

// One collator for all the sorts' comparisons, the same as localeCompare's (default locale and options),
// so the order is the same: localeCompare looks one up on every call, and a 5,000-idea table compares
// rows tens of thousands of times. Rows of one chat compare equal without a look at their texts.
// It is made at the first sort rather than as the page's script is evaluated: the window's script
// engine sets up its locale data at the first Intl object, and made at the top of this module that
// took 13 to 70 ms (a busy machine) just before the page's first reads left, on the way to the first
// frame, which sorts nothing (bench/README.md, "The window's start: the table's collator made at its
// first sort").
let collator: Intl.Collator | undefined;

/** The sorts' collator, made at the first call. */
function sortCollator(): Intl.Collator {
  return (collator ??= new Intl.Collator());
}

/** Newest chat activity first, then by chat id. */
function compareChats(a: MapChat, b: MapChat): number {
  if (a === b) return 0;
  const texts = sortCollator();
  return texts.compare(activity(b), activity(a)) || texts.compare(a.id, b.id);
}

/** Newest chat activity first, rows without a chat last, equal activity by chat id. */
export function compareRows(a: Row, b: Row): number {
  if (!a.chat || !b.chat) return (a.chat ? 0 : 1) - (b.chat ? 0 : 1);
  return compareChats(a.chat, b.chat);
}

export type Section =
  | { kind: 'band'; key: string; members: number[] }
  | { kind: 'project'; key: string; project: MapProject; rows: Row[] }
  | { kind: 'state'; key: string; state: IdeaState; rows: Row[] }
  | { kind: 'chat'; key: string; chat: MapChat | null; rows: Row[] }
  | { kind: 'noProject'; key: string; rows: Row[] }
  | { kind: 'all'; key: string; rows: Row[] };

export function sections(mode: TableGroupBy, rows: readonly Row[], map: Pick<CairnMap, 'projects' | 'links'>): Section[] {
  if (mode === 'none') return [{ kind: 'all', key: 'all', rows: [...rows] }];
  if (mode === 'state') {
    const out: Section[] = [];
    for (const state of ['proposed', 'accepted', 'global'] as const) {
      const list = rows.filter((r) => r.state === state);
      if (list.length > 0) out.push({ kind: 'state', key: `s-${state}`, state, rows: list });
    }
    return out;
  }
  if (mode === 'chat') {
    const byChat = new Map<string, { chat: MapChat; rows: Row[] }>();
    const none: Row[] = [];
    for (const r of rows) {
      if (!r.chat) none.push(r);
      else {
        const entry = byChat.get(r.chat.id) ?? { chat: r.chat, rows: [] };
        entry.rows.push(r);
        byChat.set(r.chat.id, entry);
      }
    }
    const ordered = [...byChat.values()].sort((a, b) => compareChats(a.chat, b.chat));
    const out: Section[] = ordered.map((e) => ({ kind: 'chat', key: `c-${e.chat.id}`, chat: e.chat, rows: e.rows }));
    if (none.length > 0) out.push({ kind: 'chat', key: 'c-none', chat: null, rows: none });
    return out;
  }
  const projects = [...map.projects].sort((a, b) => a.id - b.id);
  const byId = new Map(projects.map((p) => [p.id, p]));
  const rowsByProject = new Map<number, Row[]>();
  const orphans: Row[] = [];
  for (const r of rows) {
    if (r.project === null || !byId.has(r.project)) orphans.push(r);
    else {
      const list = rowsByProject.get(r.project);
      if (list) list.push(r);
      else rowsByProject.set(r.project, [r]);
    }
  }
  const rowsOf = (id: number) => (rowsByProject.get(id) ?? []).sort(compareRows);
  const section = (p: MapProject): Section => ({ kind: 'project', key: `p${p.id}`, project: p, rows: rowsOf(p.id) });
  const out: Section[] = [];
  const grouped = groupsOf(projects, map.links)
    .filter((g) => g.length >= 2)
    .sort((a, b) => Math.min(...a) - Math.min(...b));
  const inGroup = new Set(grouped.flat());
  for (const members of grouped) {
    out.push({ kind: 'band', key: `g${Math.min(...members)}`, members });
    for (const id of [...members].sort((a, b) => a - b)) out.push(section(byId.get(id)!));
  }
  for (const p of projects) if (!inGroup.has(p.id)) out.push(section(p));
  if (orphans.length > 0) out.push({ kind: 'noProject', key: 'p-none', rows: orphans });
  return out;
}

/** One drawn line of the table: a group's band, a section's head, or an idea's row. */
export type TableLine =
  | { kind: 'band'; key: string; section: Extract<Section, { kind: 'band' }> }
  | { kind: 'head'; key: string; section: Exclude<Section, { kind: 'band' } | { kind: 'all' }> }
  | { kind: 'row'; key: string; row: Row };

/** The sections as the flat run of lines the windowed table draws; a folded section shows only its head. */
export function tableLines(list: readonly Section[], folded: ReadonlySet<string>): TableLine[] {
  const lines: TableLine[] = [];
  for (const section of list) {
    if (section.kind === 'band') {
      lines.push({ kind: 'band', key: `b:${section.key}`, section });
      continue;
    }
    if (section.kind !== 'all') lines.push({ kind: 'head', key: `h:${section.key}`, section });
    if (folded.has(section.key)) continue;
    for (const row of section.rows) lines.push({ kind: 'row', key: `r:${section.key}:${row.idea.id}`, row });
  }
  return lines;
}

/** What a bulk selection can do, and to how many of the ticked ideas each action applies. */
export function bulkOffer(rows: readonly Row[], isPrivate: (id: number) => boolean) {
  const proposed = rows.filter((r) => r.state === 'proposed');
  const local = rows.filter((r) => r.state !== 'global');
  const shareable = rows.filter((r) => r.state === 'accepted' && r.project !== null && !isPrivate(r.project));
  return { accept: proposed, copy: local, move: local, share: shareable, global: local, discard: [...rows] };
}

/** Where a menu opens: right-aligned with its trigger, below it unless that runs off the window. */
export function menuPlacement(
  trigger: { left: number; right: number; top: number; bottom: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): { left: number; top: number } {
  const width = Math.min(Math.max(menu.width, 208), 300);
  const left = Math.min(Math.max(8, trigger.right - width), window.width - width - 8);
  const below = trigger.bottom + 4;
  const top = below + menu.height > window.height - 8 ? Math.max(8, trigger.top - 4 - menu.height) : below;
  return { left, top };
}
