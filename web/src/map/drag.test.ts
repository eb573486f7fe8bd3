import { describe, expect, it } from 'vitest';
import { allowedRadius, clampTo, dragHint, dragMarks, dropOf, findTarget, ghostOf, validTargets, type Drag, type Drop, type HintInfo, type TargetInput } from './drag';
import { makeTranslator } from '../i18n/translate';

const t = makeTranslator('en', true);

// Projects 1, 2 and 3 form a group; 4 stands alone; 5 is private.
const bodies = [
  { id: 1, x: 0, y: 0, reach: 50 },
  { id: 2, x: 200, y: 0, reach: 50 },
  { id: 3, x: 400, y: 0, reach: 50 },
  { id: 4, x: 0, y: 400, reach: 60 },
  { id: 5, x: 400, y: 400, reach: 40 },
];
const groups: Record<number, number[]> = { 1: [1, 2, 3], 2: [1, 2, 3], 3: [1, 2, 3] };
const info: HintInfo = {
  canLink: (a, b) => a !== b && a !== 5 && b !== 5,
  isPrivate: (id) => id === 5,
  chatHasIdeas: (chat) => chat !== 'empty',
  nameOf: (id) => ['', 'one', 'two', 'three', 'four', 'secret'][id],
  groupLabel: () => 'Core',
  membersOf: (id) => groups[id] ?? [id],
};

function drag(extra: Partial<Drag>): Drag {
  return { kind: 'chat', id: 'c1', from: 4, over: null, picked: [], group: null, label: 'A chat', ideas: [], global: false, out: false, ...extra };
}

function input(x: number, y: number, extra: Partial<TargetInput> = {}): TargetInput {
  return {
    world: { x, y },
    screen: { x: 500, y: 500 },
    dock: { x0: 20, y0: 700, x1: 180, y1: 760 },
    bodies,
    frames: [{ members: [1, 2, 3], rect: { x0: -60, y0: -120, x1: 460, y1: 60 } }],
    isPrivate: info.isPrivate,
    ...extra,
  };
}

describe('findTarget', () => {
  const cases: Array<[string, Drag, TargetInput, { over: number | null; global: boolean }]> = [
    ['the nearest project within its reach', drag({}), input(190, 10), { over: 2, global: false }],
    ['nothing beyond reach + 6', drag({}), input(200, 57), { over: null, global: false }],
    ['never the source itself', drag({ from: 2 }), input(200, 0), { over: null, global: false }],
    ['a project drag never targets its own group', drag({ kind: 'project', id: '1', from: 1, group: [1, 2, 3] }), input(200, 0), { over: null, global: false }],
    ['a project over another group frame takes its first open member', drag({ kind: 'project', id: '4', from: 4 }), input(300, -100), { over: 1, global: false }],
    ['an idea over the dock, widened by 8, is global', drag({ kind: 'idea' }), input(0, 0, { screen: { x: 14, y: 710 } }), { over: null, global: true }],
    ['a chat over the dock is not', drag({}), input(0, 0, { screen: { x: 30, y: 710 } }), { over: 1, global: false }],
  ];
  for (const [name, d, i, want] of cases) it(name, () => expect(findTarget(d, i)).toEqual(want));
});

describe('valid targets and hints', () => {
  const cases: Array<[string, Drag, number[], string]> = [
    ['connect idle, not grouped', drag({ kind: 'project', id: '4', from: 4 }), [], 'Drop on a project to connect them'],
    ['connect in its group', drag({ kind: 'project', id: '1', from: 1, group: [1, 2, 3] }), [], 'In Core. Drag it out of the frame to leave.'],
    ['connect out of its group', drag({ kind: 'project', id: '1', from: 1, group: [1, 2, 3], out: true }), [], 'Drop to leave Core'],
    ['connect over a group', drag({ kind: 'project', id: '4', from: 4, over: 2 }), [2], 'Join Core'],
    ['connect over a single project', drag({ kind: 'project', id: '1', from: 1, over: 4 }), [4], 'Connect with four'],
    ['connect over a private project', drag({ kind: 'project', id: '4', from: 4, over: 5 }), [], "Private projects can't be connected"],
    ['share idle', drag({}), [], 'Drop on a project to share · hold ⇧ to pick several'],
    ['share over one', drag({ over: 2 }), [2], 'Share with two · hold ⇧ to pick several'],
    ['share with picks drops the suffix', drag({ over: 3, picked: [2, 3] }), [2, 3], 'Share with two, three'],
    ['a chat without accepted ideas', drag({ id: 'empty', over: 2 }), [], 'This chat has no accepted ideas to share'],
    ['a private source', drag({ from: 5, over: 2 }), [], t('map.drag.private')],
    ['an idea over the dock', drag({ kind: 'idea', global: true }), [], 'Drop on Global to make it global'],
  ];
  for (const [name, d, targets, hint] of cases) {
    it(name, () => {
      expect(validTargets(d, info)).toEqual(targets);
      expect(dragHint(d, info, t)).toBe(hint);
    });
  }
});

describe('what a release does', () => {
  const idea = (extra: Partial<Drag>) => drag({ kind: 'idea', id: 'c1', ideas: ['m1'], label: 'Use WAL', ...extra });
  const cases: Array<[string, Drag, Drop]> = [
    ['an idea on the dock becomes global', idea({ global: true }), { kind: 'global' }],
    ['an idea on a project is shared there', idea({ over: 2 }), { kind: 'shareIdeas', targets: [2] }],
    ['an idea on several picked projects is shared with all of them', idea({ over: 3, picked: [2, 3] }), { kind: 'shareIdeas', targets: [2, 3] }],
    ['an idea dropped where nothing takes it does nothing', idea({}), { kind: 'move' }],
    ['an idea dropped back on its own project does nothing', idea({ over: 4 }), { kind: 'move' }],
    ['an idea of a private project is refused over a project', idea({ from: 5, over: 2 }), { kind: 'refuse', key: 'map.drag.private' }],
    ['an idea of a private project dropped on nothing is no refusal', idea({ from: 5 }), { kind: 'move' }],
    ['a chat without accepted ideas is refused', drag({ id: 'empty', over: 2 }), { kind: 'refuse', key: 'map.drag.noIdeas' }],
    ['a chat on projects shares the chat', drag({ over: 2, picked: [1] }), { kind: 'shareChat', targets: [1, 2] }],
    ['a chat let go in its cluster only moved', drag({}), { kind: 'move' }],
    ['a project on a private one cannot link', drag({ kind: 'project', id: '4', from: 4, over: 5 }), { kind: 'refuse', key: 'map.cannotLink' }],
    ['a project on another joins it', drag({ kind: 'project', id: '4', from: 4, over: 2 }), { kind: 'join', target: 2 }],
    ['a grouped project let go outside its frame leaves', drag({ kind: 'project', id: '1', from: 1, group: [1, 2, 3], out: true }), { kind: 'leave' }],
    ['a grouped project let go inside its frame springs back', drag({ kind: 'project', id: '1', from: 1, group: [1, 2, 3] }), { kind: 'move' }],
  ];
  for (const [name, d, want] of cases) it(name, () => expect(dropOf(d, info)).toEqual(want));
});

describe('the drag ghost', () => {
  it('follows idea drags and chats taken out of their cluster, with the number of targets', () => {
    expect(ghostOf(drag({ kind: 'idea', label: 'Use WAL' }), [2, 3])).toEqual({ label: 'Use WAL', count: 2 });
    expect(ghostOf(drag({ out: true }), [])).toEqual({ label: 'A chat', count: 0 });
    expect(ghostOf(drag({}), [2])).toBeNull();
    expect(ghostOf(drag({ kind: 'project', id: '4', from: 4, out: true }), [])).toBeNull();
    expect(ghostOf(null, [])).toBeNull();
  });
});

describe('chat moves within the cluster', () => {
  it('allows at most the project radius less the chat radius and 10', () => {
    expect(allowedRadius(84, 6)).toBe(68);
    expect(allowedRadius(12, 6)).toBe(0);
  });

  it('clamps a point to the allowed radius and reports how far it wanted to go', () => {
    expect(clampTo(3, 4, 0, 0, 10)).toEqual({ x: 3, y: 4, d: 5 });
    const far = clampTo(30, 40, 0, 0, 10);
    expect(far.x).toBeCloseTo(6, 9);
    expect(far.y).toBeCloseTo(8, 9);
    expect(far.d).toBe(50);
  });
});

describe('dragMarks', () => {
  const all = [1, 2, 3, 4, 5, 6];
  const members = (id: number) => (id === 6 ? [6, 4] : id === 4 ? [4, 6] : info.membersOf(id));
  const cases: Array<[string, Partial<Drag>, number[], { picked: number[]; blocked: number[]; dim: number[]; dimChats: number[] }]> = [
    ['connect: the target brings its whole group out', { kind: 'project', id: '4', from: 4, over: 2 }, [2], { picked: [], blocked: [], dim: [5, 6], dimChats: [1, 3, 5, 6] }],
    ['connect over a project it cannot link with', { kind: 'project', id: '4', from: 4, over: 5 }, [], { picked: [], blocked: [5], dim: [1, 2, 3, 6], dimChats: [1, 2, 3, 5, 6] }],
    ['share: only the target itself, not its group', { from: 4, over: 2 }, [2], { picked: [], blocked: [], dim: [1, 3, 5, 6], dimChats: [1, 3, 5, 6] }],
    ['share from a private project blocks what is under the pointer', { from: 5, over: 2, picked: [3] }, [], { picked: [3], blocked: [2], dim: [1, 4, 6], dimChats: [1, 2, 3, 4, 6] }],
    ['share with Shift-picked targets', { from: 4, over: 1, picked: [3] }, [3, 1], { picked: [3], blocked: [], dim: [2, 5, 6], dimChats: [2, 5, 6] }],
    ['nothing under the pointer', { from: 4 }, [], { picked: [], blocked: [], dim: [1, 2, 3, 5, 6], dimChats: [1, 2, 3, 5, 6] }],
  ];
  it.each(cases)('%s', (_, extra, targets, want) => {
    expect(dragMarks(drag(extra), targets, all, members)).toEqual(want);
  });
});
