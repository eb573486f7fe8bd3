import { describe, expect, it } from 'vitest';
import { projectRadius } from './layout';
import { firstPlaces } from './placement';

describe('the first places of a large map', () => {
  it('puts every project somewhere, no two discs on each other, whatever their sizes', () => {
    for (const n of [1, 2, 60, 300]) {
      const projects = Array.from({ length: n }, (_, i) => ({ id: 1000 - i, name: `p${i}`, chats: (i * 37) % 120 }));
      const places = firstPlaces({ projects, links: [] });
      expect(places.size).toBe(n);
      const all = projects.map((p) => ({ ...places.get(p.id)!, r: projectRadius(p.chats) }));
      let clashes = 0;
      for (let i = 0; i < all.length; i++)
        for (let j = i + 1; j < all.length; j++) if (Math.hypot(all[i].x - all[j].x, all[i].y - all[j].y) < all[i].r + all[j].r) clashes++;
      expect([n, clashes]).toEqual([n, 0]);
    }
  });
});
