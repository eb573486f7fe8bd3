import { describe, expect, it } from 'vitest';
import { BoxGrid, ChatLabelIndex, groupTagsToHide, chatLabelBox, chatSpots, chatTagsToHide, MAX_CHAT_SPOTS, placeChatLabels, rankChats, resolveTags, withHovered, type LabelChat, type Rect, type ScreenTag } from './labels';

const view = { x: 0, y: 0, k: 1 };
const base = { projects: [], selected: null, hovered: null, view, usableWidth: 2000, inset: 0 };
const c = (id: string, x: number, y: number, extra: Partial<LabelChat> = {}): LabelChat => ({
  id,
  x,
  y,
  r: 6,
  title: 'A chat',
  proposed: 0,
  accepted: 1,
  ...extra,
});

describe('chat labels', () => {
  it('ranks the selected and hovered first, then proposed, then accepted', () => {
    const chats = [c('a', 0, 0, { accepted: 5 }), c('b', 0, 0, { proposed: 1 }), c('s', 0, 0), c('h', 0, 0), c('d', 0, 0, { accepted: 9 })];
    expect(rankChats(chats, 's', 'h').map((x) => x.id)).toEqual(['s', 'h', 'b', 'd', 'a']);
  });

  it('takes the right, else the left, else nothing', () => {
    // b's right side is taken by c's dot; a third chat hemmed in on both sides gets no label.
    const chats = [c('a', 200, 200), c('b', 200, 400), c('block', 240, 400), c('m', 600, 600), c('l', 540, 600), c('r', 660, 600)];
    const sides = placeChatLabels({ ...base, chats });
    expect(sides.get('a')).toBe('right');
    expect(sides.get('b')).toBe('left');
    expect(sides.has('m')).toBe(false);
  });

  it('keeps labels inside the usable width and below the toolbar', () => {
    const sides = placeChatLabels({ ...base, inset: 300, usableWidth: 400, chats: [c('near-right', 380, 500), c('top', 100, 100), c('ok', 100, 500)] });
    expect(sides.get('near-right')).toBe('left');
    expect(sides.has('top')).toBe(false);
    expect(sides.get('ok')).toBe('right');
  });

  it('labels only 300 chats; the selected one always, on its right, even when blocked', () => {
    const chats: LabelChat[] = [];
    for (let i = 0; i < 301; i++) chats.push(c(`c${i}`, 100 + (i % 10) * 400, 100 + Math.floor(i / 10) * 40, { accepted: 301 - i }));
    // The last-ranked chat is the selected one, and a project tag covers its right.
    const selected = chats[300];
    const project = { x: selected.x + 60, y: selected.y + 50, r: 40, name: 'blocker' };
    const sides = placeChatLabels({ ...base, usableWidth: 10_000, chats, projects: [project], selected: selected.id });
    expect(sides.size).toBe(300);
    expect(sides.get(selected.id)).toBe('right');
    expect(sides.has('c299')).toBe(false);
  });

  it('measures labels in characters and scales them with the zoom', () => {
    const box = chatLabelBox(c('x', 0, 0, { title: '😀'.repeat(40) }), 'right', 2);
    expect(box.x1 - box.x0).toBeCloseTo((6.7 * 34 + 10) / 2, 9);
    expect(box.x0).toBeCloseTo(6 + 2, 9);
  });
});

describe('project tag collisions', () => {
  const tag = (id: number, x: number, y: number, weight: number, target = false): ScreenTag => ({
    id,
    box: { x0: x, y0: y, x1: x + 100, y1: y + 30 },
    weight,
    target,
  });

  it('keeps tags that do not collide where they are', () => {
    const places = resolveTags([tag(1, 0, 0, 1), tag(2, 300, 0, 1)]);
    expect(places.get(1)).toEqual({ dx: 0, dy: 0, hidden: false });
    expect(places.get(2)).toEqual({ dx: 0, dy: 0, hidden: false });
  });

  it('moves a lighter tag just above, else just below the heavier one, within its reach', () => {
    // 14 up clears it (30 + 4 - 20 would be too far the other way).
    expect(resolveTags([tag(1, 0, -20, 1), tag(2, 0, 0, 5)]).get(1)).toEqual({ dx: 0, dy: -14, hidden: false });
    // Above would need 54: too far; 14 down clears it.
    expect(resolveTags([tag(1, 0, 20, 1), tag(2, 0, 0, 5)]).get(1)).toEqual({ dx: 0, dy: 14, hidden: false });
    // Sideways, within 45 % of its width.
    expect(resolveTags([tag(1, 70, 0, 1), tag(2, 0, 0, 5)]).get(1)).toEqual({ dx: 34, dy: 0, hidden: false });
  });

  it('hides a tag that cannot move clear of a heavier one, unless it is a drop target', () => {
    const heavy = tag(1, 0, 0, 9);
    const stuck = { id: 2, box: { x0: 0, y0: 0, x1: 100, y1: 30 }, weight: 1, target: false };
    expect(resolveTags([heavy, stuck]).get(2)).toEqual({ dx: 0, dy: 0, hidden: true });
    expect(resolveTags([heavy, { ...stuck, target: true }]).get(2)).toEqual({ dx: 0, dy: 0, hidden: false });
  });

  it('hides chat names under a placed project name, unless highlighted', () => {
    const tags = [tag(1, 0, 0, 1)];
    const places = resolveTags(tags);
    const under = { x0: 50, y0: 10, x1: 120, y1: 20 };
    const hide = chatTagsToHide(
      [
        { id: 'a', box: under, highlighted: false },
        { id: 'b', box: under, highlighted: true },
        { id: 'c', box: { x0: 500, y0: 0, x1: 550, y1: 10 }, highlighted: false },
      ],
      tags,
      places,
    );
    expect([...hide]).toEqual(['a']);
  });
});

describe('chat focus spots', () => {
  const spotBase = { selected: null, view, usableWidth: 1000, inset: 100, height: 800 };

  it('gives the chats on screen, in the map’s order, leaving out those under the toolbar or beside the panel', () => {
    const chats = [c('a', 50, 500), c('top', 50, 50), c('b', 900, 300), c('panel', 1100, 300), c('below', 50, 900)];
    expect(chatSpots({ ...spotBase, chats })).toEqual(['a', 'b']);
    // Panned: the view moves what is on screen.
    expect(chatSpots({ ...spotBase, view: { x: -850, y: 0, k: 1 }, chats })).toEqual(['b', 'panel']);
  });

  it('keeps the 300 that matter most, and the selected chat among them', () => {
    const chats: LabelChat[] = [];
    for (let i = 0; i < 400; i++) chats.push(c(`c${i}`, 10 + (i % 40) * 20, 120 + Math.floor(i / 40) * 20, { accepted: i % 7 }));
    const spots = chatSpots({ ...spotBase, chats, selected: 'c0' });
    expect(spots).toHaveLength(MAX_CHAT_SPOTS);
    expect(spots).toContain('c0');
    // Every chat left out has no more accepted ideas than any kept one (c0 aside).
    const kept = new Set(spots);
    const least = Math.min(...chats.filter((x) => kept.has(x.id) && x.id !== 'c0').map((x) => x.accepted));
    expect(chats.filter((x) => !kept.has(x.id)).every((x) => x.accepted <= least)).toBe(true);
    // In the map's order.
    expect(spots).toEqual(chats.map((x) => x.id).filter((id) => kept.has(id)));
  });
});

describe('the ranked chats kept for a map', () => {
  // Many ties in weight, so the order of equals counts; the selected and hovered chats sit among them.
  const chats: LabelChat[] = [];
  for (let i = 0; i < 500; i++) chats.push(c(`c${i}`, (i % 25) * 80, Math.floor(i / 25) * 40, { proposed: i % 3 === 0 ? i % 4 : 0, accepted: i % 5 }));
  const index = new ChatLabelIndex(chats);
  const cases: { name: string; selected: string | null; hovered: string | null; keep: (x: LabelChat) => boolean; limit: number }[] = [
    { name: 'every chat, none leading', selected: null, hovered: null, keep: () => true, limit: 1000 },
    { name: 'capped', selected: null, hovered: null, keep: () => true, limit: 300 },
    { name: 'a light selected chat leads', selected: 'c499', hovered: null, keep: () => true, limit: 300 },
    { name: 'the selected and hovered lead in weight order', selected: 'c7', hovered: 'c3', keep: () => true, limit: 300 },
    { name: 'the same chat selected and hovered', selected: 'c12', hovered: 'c12', keep: () => true, limit: 10 },
    { name: 'a light hovered chat leads alone', selected: null, hovered: 'c498', keep: () => true, limit: 300 },
    { name: 'a window of the map', selected: null, hovered: null, keep: (x) => x.x < 800 && x.y > 200, limit: 300 },
    { name: 'a selected chat outside the window does not lead', selected: 'c0', hovered: null, keep: (x) => x.y > 200, limit: 50 },
    { name: 'nothing kept', selected: 'c1', hovered: null, keep: () => false, limit: 300 },
  ];
  it.each(cases)('gives what ranking the kept chats afresh gives: $name', ({ selected, hovered, keep, limit }) => {
    const fresh = rankChats(chats.filter(keep), selected, hovered).slice(0, limit);
    expect(index.rankedWhere(selected, hovered, keep, limit).map((x) => x.id)).toEqual(fresh.map((x) => x.id));
  });

  // Rests one after another with one index kept, as the map keeps it: each answer is the one a fresh placement
  // gives, and a kept index made for other chats is not used for new data.
  const projects = [{ x: 300, y: 300, r: 120, name: 'a long project name' }];
  const first = { chats, projects, selected: null as string | null, hovered: null as string | null, view: { x: 0, y: 0, k: 1 }, usableWidth: 800, inset: 60, height: 600 };
  const moved = chats.map((x, i) => (i % 4 === 0 ? { ...x, x: x.x + 13, proposed: x.proposed + 2 } : x));
  const rests: { name: string; input: typeof first }[] = [
    { name: 'the first rest', input: first },
    { name: 'a pan', input: { ...first, view: { x: -240, y: -130, k: 1 } } },
    { name: 'a pan back', input: first },
    { name: 'a zoom out', input: { ...first, view: { x: 20, y: 10, k: 0.9 } } },
    { name: 'zoomed out to more chats than get a name, one selected', input: { ...first, selected: 'c40', view: { x: 20, y: 10, k: 0.4 } } },
    { name: 'a zoom in', input: { ...first, view: { x: -300, y: -200, k: 2.5 } } },
    { name: 'a hover', input: { ...first, hovered: 'c260' } },
    { name: 'a selection', input: { ...first, selected: 'c101' } },
    { name: 'new data', input: { ...first, chats: moved } },
    { name: 'new data panned', input: { ...first, chats: moved, view: { x: -100, y: -40, k: 1 } } },
  ];
  it('places the same names with the index kept across rests as afresh', () => {
    for (const { name, input } of rests) {
      const fresh = placeChatLabels(input);
      expect([...placeChatLabels(input, index)], name).toEqual([...fresh]);
      expect(fresh.size, name).toBeGreaterThan(0);
      expect(chatSpots(input, index), name).toEqual(chatSpots(input));
    }
  });
});

describe('the names placed against every box', () => {
  // The placement's rules with no grid and no kept order: every candidate tested against every box taken so far.
  const overlapsAny = (boxes: Rect[], r: Rect) => boxes.some((b) => b.x0 < r.x1 && r.x0 < b.x1 && b.y0 < r.y1 && r.y0 < b.y1);
  function reference(input: Parameters<typeof placeChatLabels>[0]): Map<string, 'left' | 'right'> {
    const { view, usableWidth, inset } = input;
    const k = view.k;
    const screen = { x0: -view.x / k, y0: -view.y / k, x1: (usableWidth - view.x) / k, y1: ((input.height ?? Infinity) - view.y) / k };
    const taken: Rect[] = [];
    for (const p of input.projects) {
      const w = (Math.max(8 * [...p.name].length, 70) + 16) / k;
      const box = { x0: p.x - w / 2, y0: p.y - p.r - 46 / k, x1: p.x + w / 2, y1: p.y - p.r - 2 / k };
      if (overlapsAny([screen], box)) taken.push(box);
    }
    const dot = (c: LabelChat) => ({ x0: c.x - c.r, y0: c.y - c.r, x1: c.x + c.r, y1: c.y + c.r });
    const shown = input.chats.filter((c) => overlapsAny([screen], dot(c)));
    for (const c of shown) taken.push(dot(c));
    const usable = (b: Rect) => view.x + b.x0 * k > 8 && view.x + b.x1 * k < usableWidth - 8 && view.y + b.y0 * k > inset - 40;
    const sides = new Map<string, 'left' | 'right'>();
    for (const c of rankChats(shown, input.selected, input.hovered).slice(0, 300)) {
      const lead = c.id === input.selected || c.id === input.hovered;
      const side = (['right', 'left'] as const).find((s) => (lead && s === 'right') || (usable(chatLabelBox(c, s, k)) && !overlapsAny(taken, chatLabelBox(c, s, k))));
      if (!side) continue;
      sides.set(c.id, side);
      taken.push(chatLabelBox(c, side, k));
    }
    if (input.selected && !sides.has(input.selected) && input.chats.some((c) => c.id === input.selected)) sides.set(input.selected, 'right');
    return sides;
  }

  // A crowded map: 40 projects of 30 chats each, sizes, weights (with ties) and title lengths varied.
  let seed = 11;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const chats: LabelChat[] = [];
  const projects: { x: number; y: number; r: number; name: string }[] = [];
  for (let p = 0; p < 40; p++) {
    const px = (p % 8) * 700;
    const py = Math.floor(p / 8) * 600;
    projects.push({ x: px, y: py, r: 160, name: `project ${'n'.repeat(p % 17)}` });
    for (let i = 0; i < 30; i++) {
      const a = rand() * 2 * Math.PI;
      const d = rand() * 160;
      chats.push(c(`p${p}c${i}`, px + Math.cos(a) * d, py + Math.sin(a) * d, { r: 3 + rand() * 9, title: 'chat '.repeat(1 + Math.floor(rand() * 9)), proposed: Math.floor(rand() * 3), accepted: Math.floor(rand() * 4) }));
    }
  }
  const input = { chats, projects, selected: null as string | null, hovered: null as string | null, view: { x: 40, y: 60, k: 0.18 }, usableWidth: 1024, inset: 60, height: 820 };
  const cases: { name: string; input: typeof input }[] = [
    { name: 'the whole map', input },
    { name: 'zoomed in on a crowd', input: { ...input, view: { x: -900, y: -500, k: 1.3 } } },
    { name: 'zoomed in further, panned off the middle', input: { ...input, view: { x: -1308, y: -1150, k: 2.6 } } },
    { name: 'a fractional scale', input: { ...input, view: { x: 17.3, y: -41.9, k: 0.4137 } } },
    { name: 'a selected and a hovered chat', input: { ...input, selected: 'p3c4', hovered: 'p20c7', view: { x: -300, y: -200, k: 0.5 } } },
    { name: 'a selected chat off screen', input: { ...input, selected: 'p39c0', view: { x: 0, y: 0, k: 1 } } },
    { name: 'a light hovered chat alone', input: { ...input, hovered: 'p9c29', view: { x: -1308, y: -1150, k: 2.6 } } },
    // The dot above the box's top edge is off screen: it takes no place, and the name beside it goes right.
    { name: 'no toolbar, a dot just off the top', input: { ...input, inset: 0, view: { x: 0, y: 0, k: 1 }, projects: [], chats: [c('edge', 200, 4, { r: 3 }), c('above', 220, -7, { r: 3 })] } },
    { name: 'a narrow box under a tall toolbar', input: { ...input, usableWidth: 420, inset: 220, view: { x: -100, y: 30, k: 0.7 } } },
    { name: 'panned to empty space', input: { ...input, view: { x: 9000, y: 9000, k: 1 } } },
  ];
  it.each(cases)('as a check against every box: $name', ({ input }) => {
    const want = reference(input);
    expect([...placeChatLabels(input)]).toEqual([...want]);
    expect([...placeChatLabels(input, new ChatLabelIndex(input.chats))]).toEqual([...want]);
  });
  it('names chats in every case but the empty one', () => {
    for (const { name, input } of cases) expect(reference(input).size > 0, name).toBe(name !== 'panned to empty space');
  });
});

describe('the box grid', () => {
  it('answers overlaps as a check against every box would', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 1000;
    const boxes: Rect[] = [];
    const grid = new BoxGrid(64);
    for (let i = 0; i < 300; i++) {
      const x = rand() - 500;
      const y = rand() - 500;
      const box = { x0: x, y0: y, x1: x + rand() / 20, y1: y + rand() / 40 };
      boxes.push(box);
      grid.add(box);
    }
    for (let i = 0; i < 500; i++) {
      const x = rand() - 500;
      const y = rand() - 500;
      const probe = { x0: x, y0: y, x1: x + rand() / 10, y1: y + rand() / 10 };
      const brute = boxes.some((b) => b.x0 < probe.x1 && probe.x0 < b.x1 && b.y0 < probe.y1 && probe.y0 < b.y1);
      expect(grid.hits(probe)).toBe(brute);
    }
  });
});

describe('group tags', () => {
  it('give way to shown project names and to heavier group tags, unless focused', () => {
    const box = (x0: number, y0: number, w = 80, h = 20) => ({ x0, y0, x1: x0 + w, y1: y0 + h });
    const projects: ScreenTag[] = [
      { id: 1, box: box(0, 0), weight: 5, target: false },
      { id: 2, box: box(300, 0), weight: 1, target: false },
    ];
    const places = new Map([
      [1, { dx: 0, dy: 0, hidden: false }],
      [2, { dx: 0, dy: 0, hidden: true }],
    ]);
    const groups = [
      { key: 'on-project', box: box(40, 10), weight: 9, keep: false },
      { key: 'on-hidden-project', box: box(310, 5), weight: 1, keep: false },
      { key: 'heavy', box: box(600, 0), weight: 8, keep: false },
      { key: 'light', box: box(650, 10), weight: 2, keep: false },
      { key: 'focused', box: box(20, 5), weight: 0, keep: true },
    ];
    expect([...groupTagsToHide(groups, projects, places)].sort()).toEqual(['light', 'on-project']);
  });
});

describe('withHovered', () => {
  const placed = new Map<string, 'left' | 'right'>([
    ['a', 'left'],
    ['b', 'right'],
  ]);
  const cases: Array<[string, string | null, Array<[string, string]>, boolean]> = [
    ['nothing hovered keeps the placed names', null, [['a', 'left'], ['b', 'right']], true],
    ['a named chat hovered keeps its side', 'a', [['a', 'left'], ['b', 'right']], true],
    ['an unnamed chat hovered gets its name on the right', 'c', [['a', 'left'], ['b', 'right'], ['c', 'right']], false],
  ];
  for (const [name, hovered, want, same] of cases) {
    it(name, () => {
      const got = withHovered(placed, hovered);
      expect([...got]).toEqual(want);
      expect(got === placed).toBe(same);
      expect([...placed]).toEqual([['a', 'left'], ['b', 'right']]);
    });
  }
});
