import { describe, expect, it, vi } from 'vitest';
import { bulkOffer, buildRows, COLUMNS, gridTemplate, menuPlacement, sections, tableLines } from './tableRows';
import { chat, mapOf, project } from '../map/testData';
import type { Memory } from '../shell/records';

const idea = (id: string, extra: Partial<Memory> = {}): Memory => ({
  id,
  name: `Idea ${id}`,
  description: '',
  body: '',
  type: 'project',
  scope: 'project',
  topic: null,
  project_id: 1,
  project_name: 'one',
  status: 'reviewed',
  author: 'claude',
  origin_session: null,
  source_path: null,
  created_at: '2026-12-01T00:00:00Z',
  updated_at: '2026-12-01T00:00:00Z',
  use_count: 0,
  ...extra,
});

// 1 and 2 are linked; 3 stands alone. Chat "new" is the most recent, "old" the oldest.
const map = mapOf({
  projects: [project(3, 'three'), project(2, 'two'), project(1, 'one')],
  chats: [
    chat('new', 1, { last_active_at: '2026-12-10T00:00:00Z' }),
    chat('mid', 2, { last_active_at: '2026-12-05T00:00:00Z' }),
    chat('old', 1, { last_active_at: '2026-12-01T00:00:00Z' }),
  ],
  links: [{ a: 1, b: 2 }],
  shares: [{ chat: 'new', to: 3, ideas: 1, memories: ['a'] }],
});
const ideas = [
  idea('hand', { origin_session: null }),
  idea('a', { origin_session: 'new' }),
  idea('b', { origin_session: 'old', status: 'new' }),
  idea('c', { origin_session: 'mid', project_id: 2 }),
  idea('g', { scope: 'global', project_id: null, origin_session: 'old' }),
  idea('lost', { project_id: 99 }),
];
const rows = buildRows(ideas, map, map);
const keys = (mode: Parameters<typeof sections>[0]) =>
  sections(mode, rows, map).map((s) => `${s.key}:${'rows' in s ? s.rows.map((r) => r.idea.id).join(',') : ''}`);

describe('table rows', () => {
  it('take the state, the chat, the project through the chat and the shares', () => {
    const byId = new Map(rows.map((r) => [r.idea.id, r]));
    expect(byId.get('b')!.state).toBe('proposed');
    expect(byId.get('g')!.state).toBe('global');
    expect(byId.get('g')!.project).toBe(1);
    expect(byId.get('a')!.shares).toEqual([3]);
    expect(byId.get('hand')!.chat).toBeNull();
  });

  it('group by project: the linked band first, newest chat first, rows without a chat last, then no project', () => {
    expect(keys('project')).toEqual(['g1:', 'p1:a,b,g,hand', 'p2:c', 'p3:', 'p-none:lost']);
  });

  it('order chats of equal activity by id as the locale does (not by code unit), each chat\'s rows kept together', () => {
    // "a2" before "B1": the locale's order; by code unit "B1" would come first.
    const same = { last_active_at: '2026-12-09T00:00:00Z' };
    const tie = mapOf({
      projects: [project(1, 'one')],
      chats: [chat('B1', 1, same), chat('a2', 1, same), chat('a10', 1, same), chat('late', 1, { last_active_at: null, started_at: '2026-12-11T00:00:00Z' })],
    });
    const tied = buildRows(
      ['B1', 'a2', 'B1', 'a10', 'late', 'a2'].map((c, i) => idea(`i${i}`, { origin_session: c })).concat([idea('hand')]),
      tie,
      tie,
    );
    const order = (mode: 'project' | 'chat') =>
      sections(mode, tied, tie).map((s) => ('rows' in s ? s.rows.map((r) => r.idea.id).join(',') : s.key));
    expect(order('project')).toEqual(['i4,i3,i1,i5,i0,i2,hand']);
    expect(order('chat')).toEqual(['i4', 'i3', 'i1,i5', 'i0,i2', 'hand']);
  });

  it('group by chat: newest activity first, then the rows without a chat', () => {
    expect(keys('chat')).toEqual(['c-new:a', 'c-mid:c', 'c-old:b,g', 'c-none:hand,lost']);
  });

  it('group by state: proposed, accepted, global, only those with rows', () => {
    expect(keys('state')).toEqual(['s-proposed:b', 's-accepted:hand,a,c,lost', 's-global:g']);
  });

  it('group by nothing: every row in one list', () => {
    expect(keys('none')).toEqual(['all:hand,a,b,c,g,lost']);
  });

  it('shows the columns of each mode in one grid', () => {
    expect(COLUMNS.chat).toEqual(['sel', 'idea', 'state', 'shared', 'act']);
    expect(gridTemplate('none')).toBe(
      '16px minmax(210px, 1.5fr) 112px minmax(150px, 1.15fr) minmax(110px, .7fr) minmax(110px, .7fr) 126px',
    );
  });
});

describe('the drawn lines', () => {
  const lines = (mode: Parameters<typeof sections>[0], folded: string[] = []) =>
    tableLines(sections(mode, rows, map), new Set(folded)).map((l) =>
      l.kind === 'row' ? l.row.idea.id : `${l.kind} ${l.section.key}`,
    );

  it('run band, heads and rows in the order of the sections; a folded section keeps only its head', () => {
    expect(lines('project')).toEqual(['band g1', 'head p1', 'a', 'b', 'g', 'hand', 'head p2', 'c', 'head p3', 'head p-none', 'lost']);
    expect(lines('project', ['p1', 'p-none'])).toEqual(['band g1', 'head p1', 'head p2', 'c', 'head p3', 'head p-none']);
  });

  it('have no head when nothing groups the rows, and a key of their own each', () => {
    expect(lines('none')).toEqual(['hand', 'a', 'b', 'c', 'g', 'lost']);
    const all = tableLines(sections('chat', rows, map), new Set());
    expect(new Set(all.map((l) => l.key)).size).toBe(all.length);
  });
});

describe('bulk and menus', () => {
  it('offers Accept and Make global for the proposed one only, Discard for both', () => {
    const picked = rows.filter((r) => r.idea.id === 'b' || r.idea.id === 'g');
    const offer = bulkOffer(picked, () => false);
    expect(offer.accept.map((r) => r.idea.id)).toEqual(['b']);
    expect(offer.copy.map((r) => r.idea.id)).toEqual(['b']);
    expect(offer.move.map((r) => r.idea.id)).toEqual(['b']);
    expect(offer.global.map((r) => r.idea.id)).toEqual(['b']);
    expect(offer.share).toEqual([]);
    expect(offer.discard).toHaveLength(2);
  });

  it('opens a menu below its trigger, right-aligned, or above it near the bottom', () => {
    const win = { width: 1240, height: 820 };
    expect(menuPlacement({ left: 900, right: 930, top: 100, bottom: 124 }, { width: 240, height: 200 }, win)).toEqual({ left: 690, top: 128 });
    expect(menuPlacement({ left: 900, right: 930, top: 700, bottom: 724 }, { width: 240, height: 200 }, win)).toEqual({ left: 690, top: 496 });
    // Never narrower than 208, never off the left edge.
    expect(menuPlacement({ left: 2, right: 30, top: 10, bottom: 30 }, { width: 100, height: 50 }, win)).toEqual({ left: 8, top: 34 });
  });
});

describe('the sorts\' collator', () => {
  // Made while the module was evaluated, the collator's set-up in the window's script engine held the page's first
  // reads back on the way to the first frame.
  it('is made at the first sort, once, and orders as localeCompare', async () => {
    const Original = Intl.Collator;
    let made = 0;
    class Counted extends Original {
      constructor(...args: ConstructorParameters<typeof Intl.Collator>) {
        super(...args);
        made += 1;
      }
    }
    vi.resetModules();
    Intl.Collator = Counted as typeof Intl.Collator;
    try {
      const fresh = await import('./tableRows');
      expect(made).toBe(0);
      const cases: { name: string; a: string; b: string }[] = [
        { name: 'newer activity first', a: '2026-12-01T00:00:00Z', b: '2026-12-09T00:00:00Z' },
        { name: 'case and accents as localeCompare', a: 'é', b: 'E' },
        { name: 'equal activity', a: '2026-12-05T00:00:00Z', b: '2026-12-05T00:00:00Z' },
      ];
      type Row = Parameters<typeof fresh.compareRows>[0];
      const rowOf = (id: string, at: string) => ({ chat: chat(id, 1, { last_active_at: at }) }) as Row;
      for (const c of cases) {
        const got = Math.sign(fresh.compareRows(rowOf('x', c.a), rowOf('y', c.b)));
        const want = Math.sign(c.b.localeCompare(c.a) || 'x'.localeCompare('y'));
        expect(got, c.name).toBe(want);
      }
      expect(made).toBe(1);
    } finally {
      Intl.Collator = Original;
    }
  });
});
