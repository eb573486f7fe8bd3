// The page's few remembered choices, kept in the browser's local storage under "cairnstone." keys. Every read
// and write is guarded: a missing key, unreadable JSON, a value of the wrong shape or a storage that refuses
// access gives the default, and a failed write is ignored (the choice then lasts only for this page).

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function browserStorage(): StorageLike | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

let storageOverride: StorageLike | null | undefined;

/** Tests hand in their own storage (or null for none); undefined goes back to the browser's. */
export function useStorageForTests(storage: StorageLike | null | undefined): void {
  storageOverride = storage;
}

function storage(): StorageLike | null {
  return storageOverride !== undefined ? storageOverride : browserStorage();
}

function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeText(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Full or refused storage: the choice is kept in memory only.
  }
}

function readJson<T>(key: string, fallback: T, accept: (value: unknown) => value is T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    return accept(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

export interface Point {
  x: number;
  y: number;
}
export type OffsetMap = Record<string, Point>;
export type ColorPairs = Array<[number, number]>;
export type MapMode = 'map' | 'table';
export type TableGroupBy = 'project' | 'chat' | 'state' | 'none';

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const isColorPairs = (v: unknown): v is ColorPairs =>
  Array.isArray(v) &&
  v.every((p) => Array.isArray(p) && p.length === 2 && isFiniteNumber(p[0]) && isFiniteNumber(p[1]));

const isOffsetMap = (v: unknown): v is OffsetMap =>
  typeof v === 'object' &&
  v !== null &&
  !Array.isArray(v) &&
  Object.values(v).every(
    (p) => typeof p === 'object' && p !== null && isFiniteNumber((p as Point).x) && isFiniteNumber((p as Point).y),
  );

const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string');

const GROUP_MODES: readonly TableGroupBy[] = ['project', 'chat', 'state', 'none'];
const isGroupBy = (v: unknown): v is TableGroupBy => GROUP_MODES.includes(v as TableGroupBy);

export const KEYS = {
  colorGroups: 'cairnstone.colorGroups',
  mapMode: 'cairnstone.map.mode',
  mapOffsets: 'cairnstone.map.offsets.v2',
  chatOffsets: 'cairnstone.map.chatOffsets.v2',
  tableGroupBy: 'cairnstone.table.groupBy',
  tableCollapsed: 'cairnstone.table.collapsed',
  mapNeedsWorker: 'cairnstone.map.needsWorker',
} as const;

export const stored = {
  colorGroups: {
    read: (): ColorPairs => readJson(KEYS.colorGroups, [], isColorPairs),
    write: (pairs: ColorPairs) => writeJson(KEYS.colorGroups, pairs),
  },
  /** Kept as plain text, not JSON. */
  mapMode: {
    read: (): MapMode => (readText(KEYS.mapMode) === 'table' ? 'table' : 'map'),
    write: (mode: MapMode) => writeText(KEYS.mapMode, mode),
  },
  mapOffsets: {
    read: (): OffsetMap => readJson(KEYS.mapOffsets, {}, isOffsetMap),
    write: (offsets: OffsetMap) => writeJson(KEYS.mapOffsets, offsets),
  },
  chatOffsets: {
    read: (): OffsetMap => readJson(KEYS.chatOffsets, {}, isOffsetMap),
    write: (offsets: OffsetMap) => writeJson(KEYS.chatOffsets, offsets),
  },
  tableGroupBy: {
    read: (): TableGroupBy => readJson<TableGroupBy>(KEYS.tableGroupBy, 'project', isGroupBy),
    write: (mode: TableGroupBy) => writeJson(KEYS.tableGroupBy, mode),
  },
  tableCollapsed: {
    read: (): string[] => readJson(KEYS.tableCollapsed, [], isTextList),
    write: (keys: string[]) => writeJson(KEYS.tableCollapsed, keys),
  },
  /** Whether the map the last start opened with needed the layout worker; null when no start has said. */
  mapNeedsWorker: {
    read: (): boolean | null => readJson<boolean | null>(KEYS.mapNeedsWorker, null, isBoolean),
    write: (needs: boolean) => writeJson(KEYS.mapNeedsWorker, needs),
  },
};
