import { afterEach, describe, expect, it } from 'vitest';
import { colorGroups, colorIndex, loadColorGroups, projectColor, setColorGroups, updateColorGroups } from './colors';
import { KEYS, useStorageForTests } from './storage';
import { MemoryStorage } from '../testing/memoryStorage';

afterEach(() => {
  useStorageForTests(undefined);
  setColorGroups([]);
});

describe('colour groups', () => {
  const cases: Array<{
    name: string;
    projects: Array<[id: number, chats: number]>;
    links: Array<[number, number]>;
    want: Array<[number, number]>;
  }> = [
    { name: 'unlinked projects keep their own colour', projects: [[1, 0], [2, 5]], links: [], want: [[1, 1], [2, 2]] },
    { name: 'a group takes the member with the most chats', projects: [[1, 2], [2, 9], [3, 4]], links: [[1, 2], [3, 2]], want: [[1, 2], [2, 2], [3, 2]] },
    { name: 'a tie goes to the lowest id', projects: [[7, 3], [4, 3]], links: [[7, 4]], want: [[7, 4], [4, 4]] },
    { name: 'links to unlisted projects are ignored', projects: [[1, 1], [2, 0]], links: [[2, 99], [99, 1]], want: [[1, 1], [2, 2]] },
    { name: 'chains join transitively', projects: [[1, 0], [2, 0], [3, 1], [4, 0]], links: [[1, 2], [2, 3]], want: [[1, 3], [2, 3], [3, 3], [4, 4]] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const projects = c.projects.map(([id, chats]) => ({ id, chats }));
      const links = c.links.map(([a, b]) => ({ a, b }));
      expect(colorGroups(projects, links)).toEqual(c.want);
    });
  }
});

describe('projectColor', () => {
  it('uses the representative of its group, and its own id when the mapping has none', () => {
    setColorGroups([[13, 4], [4, 4]]);
    expect(projectColor(13)).toBe('var(--p4)');
    expect(projectColor(27)).toBe('var(--p7)');
  });

  it('mixes with transparent below alpha 1, rounding the percentage', () => {
    setColorGroups([]);
    expect(projectColor(5, 0.045)).toBe('color-mix(in srgb, var(--p5) 5%, transparent)');
    expect(projectColor(5, 0.92)).toBe('color-mix(in srgb, var(--p5) 92%, transparent)');
  });

  it('remembers the mapping across a reload of the page', () => {
    const storage = new MemoryStorage();
    useStorageForTests(storage);
    updateColorGroups([{ id: 1, chats: 1 }, { id: 2, chats: 8 }], [{ a: 1, b: 2 }]);
    expect(storage.items.get(KEYS.colorGroups)).toBe('[[1,2],[2,2]]');
    setColorGroups([]);
    storage.items.set(KEYS.colorGroups, '[[1,2],[2,2]]');
    loadColorGroups();
    expect(colorIndex(1)).toBe(2);
  });
});
