// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { layoutMap } from './layout';
import type { Side } from './labels';
import { chat, mapOf, project } from './testData';

const texts = vi.hoisted(() => ({ calls: 0 }));
vi.mock('./tagSize', async (original) => {
  const real = await original<typeof import('./tagSize')>();
  return {
    ...real,
    tagTexts: (...args: Parameters<typeof real.tagTexts>) => {
      texts.calls += 1;
      return real.tagTexts(...args);
    },
  };
});

const { MapLabels } = await import('./MapLabels');
type Props = Parameters<typeof MapLabels>[0];

const data = mapOf({
  projects: [project(1, 'alpha'), project(2, 'beta'), project(3, 'gamma')],
  chats: [chat('a1', 1), chat('a2', 1), chat('b1', 2), chat('b2', 2), chat('b3', 2), chat('c1', 3)],
});
const layout = layoutMap(data);
const mapOrder = layout.clusters.flatMap((c) => c.chats.map((n) => n.chat.id));

const root = document.createElement('div');
document.body.append(root);
afterEach(() => {
  render(null, root);
  texts.calls = 0;
});

function props(over: Partial<Props>): Props {
  return {
    layout,
    groups: [],
    groupLabel: () => '',
    focusedGroup: null,
    onFocusGroup: () => {},
    edit: null,
    onEdit: () => {},
    onRename: () => {},
    sides: new Map(),
    spots: [],
    onSelectChat: () => {},
    selected: null,
    hovered: null,
    onOpenProject: () => {},
    targets: [],
    dropMode: null,
    dragFrom: null,
    still: true,
    shownTags: new Set([1, 2, 3]),
    ...over,
  };
}

const draw = (p: Props) => act(() => render(<MapLabels {...p} />, root));
const named = () => [...root.querySelectorAll<HTMLElement>('[data-chat-tag]')].map((e) => `${e.dataset.chatTag}:${e.dataset.side}`);

describe('MapLabels', () => {
  // A later name is drawn over an earlier one: the hovered chat's name, added after the placement, must still
  // come in the map's order and not last.
  const cases: { name: string; sides: [string, Side][] }[] = [
    { name: 'in the placement order, heaviest first', sides: [['b3', 'left'], ['a1', 'right'], ['c1', 'right'], ['a2', 'left']] },
    { name: 'with the hovered chat added last', sides: [['c1', 'right'], ['b1', 'left'], ['a2', 'right']] },
    { name: 'with a chat no longer on the map', sides: [['gone', 'right'], ['b2', 'right'], ['a1', 'left']] },
    { name: 'none', sides: [] },
  ];
  for (const c of cases) {
    it(`puts the chat names in the map's order: ${c.name}`, () => {
      const sides = new Map(c.sides);
      draw(props({ sides }));
      const want = mapOrder.filter((id) => sides.has(id)).map((id) => `${id}:${sides.get(id)}`);
      expect(named()).toEqual(want);
    });
  }

  it('keeps the names of a chat named before and after a new view, and drops the others', () => {
    draw(props({ sides: new Map<string, Side>([['a1', 'right'], ['b1', 'right']]) }));
    const kept = root.querySelector('[data-chat-tag="b1"]');
    draw(props({ sides: new Map<string, Side>([['c1', 'left'], ['b1', 'left']]) }));
    expect(named()).toEqual(['b1:left', 'c1:left']);
    expect(root.querySelector('[data-chat-tag="b1"]')).toBe(kept);
  });

  it("builds the project tags again only when what they read changes, not for a view's new names or spots", () => {
    const base = props({ sides: new Map<string, Side>([['a1', 'right']]), spots: ['a1'] });
    draw(base);
    expect(texts.calls).toBe(3);
    draw({ ...base, sides: new Map<string, Side>([['b2', 'left']]), spots: ['b2', 'c1'], hovered: 'c1', selected: 'b2' });
    expect(texts.calls).toBe(3);
    expect(root.querySelectorAll('[data-chat-spot]')).toHaveLength(2);
    draw({ ...base, shownTags: new Set([1, 3]) });
    expect(texts.calls).toBe(5);
    expect(root.querySelectorAll('.map-project-tag.hidden')).toHaveLength(1);
    draw({ ...base, shownTags: new Set([1, 3]), targets: [3], dropMode: 'share' });
    expect(texts.calls).toBe(7);
    expect(root.querySelector('[data-project-tag="3"] .map-drop-pill')).not.toBeNull();
  });
});
