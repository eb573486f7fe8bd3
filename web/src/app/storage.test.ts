import { afterEach, describe, expect, it } from 'vitest';
import { KEYS, stored, useStorageForTests } from './storage';
import { MemoryStorage } from '../testing/memoryStorage';

afterEach(() => useStorageForTests(undefined));

describe('stored choices read back their defaults on bad input', () => {
  const cases: Array<{ name: string; key: string; raw: string | null; read: () => unknown; want: unknown }> = [
    { name: 'colour pairs missing', key: KEYS.colorGroups, raw: null, read: stored.colorGroups.read, want: [] },
    { name: 'colour pairs broken JSON', key: KEYS.colorGroups, raw: '[[1,', read: stored.colorGroups.read, want: [] },
    { name: 'colour pairs of the wrong shape', key: KEYS.colorGroups, raw: '[[1,"2"]]', read: stored.colorGroups.read, want: [] },
    { name: 'colour pairs kept', key: KEYS.colorGroups, raw: '[[1,2],[3,3]]', read: stored.colorGroups.read, want: [[1, 2], [3, 3]] },
    { name: 'map mode table', key: KEYS.mapMode, raw: 'table', read: stored.mapMode.read, want: 'table' },
    { name: 'map mode other text', key: KEYS.mapMode, raw: 'globe', read: stored.mapMode.read, want: 'map' },
    { name: 'map mode as JSON text is not the plain word', key: KEYS.mapMode, raw: '"table"', read: stored.mapMode.read, want: 'map' },
    { name: 'offsets not an object', key: KEYS.mapOffsets, raw: '[1,2]', read: stored.mapOffsets.read, want: {} },
    { name: 'offsets with a bad point', key: KEYS.mapOffsets, raw: '{"3":{"x":1}}', read: stored.mapOffsets.read, want: {} },
    { name: 'offsets kept', key: KEYS.chatOffsets, raw: '{"c1":{"x":1,"y":-2}}', read: stored.chatOffsets.read, want: { c1: { x: 1, y: -2 } } },
    { name: 'group mode foo', key: KEYS.tableGroupBy, raw: '"foo"', read: stored.tableGroupBy.read, want: 'project' },
    { name: 'group mode bare word', key: KEYS.tableGroupBy, raw: 'chat', read: stored.tableGroupBy.read, want: 'project' },
    { name: 'group mode kept', key: KEYS.tableGroupBy, raw: '"state"', read: stored.tableGroupBy.read, want: 'state' },
    { name: 'folded sections not texts', key: KEYS.tableCollapsed, raw: '[1]', read: stored.tableCollapsed.read, want: [] },
    { name: 'folded sections kept', key: KEYS.tableCollapsed, raw: '["p3","c-none"]', read: stored.tableCollapsed.read, want: ['p3', 'c-none'] },
    { name: 'map worker need missing', key: KEYS.mapNeedsWorker, raw: null, read: stored.mapNeedsWorker.read, want: null },
    { name: 'map worker need not a boolean', key: KEYS.mapNeedsWorker, raw: '"no"', read: stored.mapNeedsWorker.read, want: null },
    { name: 'map worker need kept', key: KEYS.mapNeedsWorker, raw: 'false', read: stored.mapNeedsWorker.read, want: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const storage = new MemoryStorage();
      if (c.raw !== null) storage.items.set(c.key, c.raw);
      useStorageForTests(storage);
      expect(c.read()).toEqual(c.want);
    });
  }
});

describe('stored choices survive a storage that refuses', () => {
  it('writes the formats other screens read back', () => {
    const storage = new MemoryStorage();
    useStorageForTests(storage);
    stored.mapMode.write('table');
    stored.tableGroupBy.write('chat');
    stored.colorGroups.write([[4, 2]]);
    expect(storage.items.get(KEYS.mapMode)).toBe('table');
    expect(storage.items.get(KEYS.tableGroupBy)).toBe('"chat"');
    expect(storage.items.get(KEYS.colorGroups)).toBe('[[4,2]]');
  });

  it('ignores a failed write and reads defaults when reading throws', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    useStorageForTests(storage);
    expect(() => stored.tableCollapsed.write(['p1'])).not.toThrow();
    storage.failReads = true;
    expect(stored.tableCollapsed.read()).toEqual([]);
    expect(stored.mapMode.read()).toBe('map');
  });

  it('gives defaults without any storage', () => {
    useStorageForTests(null);
    expect(stored.mapOffsets.read()).toEqual({});
    expect(() => stored.mapOffsets.write({ 1: { x: 0, y: 0 } })).not.toThrow();
  });
});
