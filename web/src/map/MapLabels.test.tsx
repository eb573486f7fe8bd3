// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LanguageContext } from '../app/context';
import { groupsOf } from '../app/groups';
import { makeTranslator } from '../i18n/translate';
import { layoutMap } from './layout';
import { MapLabels, type LabelsProps } from './MapLabels';
import { chat, mapOf, project } from './testData';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  document.body.innerHTML = '';
});

const data = mapOf({
  projects: [project(7, 'seven'), project(2, 'two'), project(4, 'four', { proposed: 3 })],
  chats: [chat('a', 2), chat('b', 7)],
  links: [{ a: 2, b: 7 }],
});
const projects = [...data.projects].sort((a, b) => a.id - b.id);

function show(over: Partial<LabelsProps>) {
  const props: LabelsProps = {
    layout: layoutMap({ projects: [], chats: [], links: [] }),
    projects,
    waiting: false,
    groups: groupsOf(data.projects, data.links),
    groupLabel: (members) => members.join('+'),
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
    ...over,
  };
  act(() =>
    render(
      <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
        <MapLabels {...props} />
      </LanguageContext.Provider>,
      root,
    ),
  );
  const labels = root.querySelector<HTMLElement>('.map-labels')!;
  return {
    waiting: labels.hasAttribute('data-waiting'),
    projects: [...labels.querySelectorAll<HTMLElement>('[data-project-tag]')].map((e) => e.dataset.projectTag),
    groups: [...labels.querySelectorAll<HTMLElement>('[data-group-tag]')].map((e) => e.dataset.groupTag),
    chats: [...labels.querySelectorAll<HTMLElement>('[data-chat-tag]')].map((e) => e.dataset.chatTag),
  };
}

describe('MapLabels before and after the places', () => {
  const placed = layoutMap(data);
  const cases: Array<{ name: string; over: Partial<LabelsProps>; expected: ReturnType<typeof show> }> = [
    {
      // The names are made (and measured) while the worker places the projects, unseen until then.
      name: 'waiting for the places',
      over: { waiting: true },
      expected: { waiting: true, projects: ['2', '4', '7'], groups: ['2-7'], chats: [] },
    },
    {
      name: 'placed',
      over: { layout: placed, sides: new Map([['a', 'right' as const]]) },
      expected: { waiting: false, projects: ['2', '4', '7'], groups: ['2-7'], chats: ['a'] },
    },
  ];
  for (const { name, over, expected } of cases) {
    it(`shows the names ${name}`, () => {
      expect(show(over)).toEqual(expected);
    });
  }

  it('keeps the same name elements when the places arrive, so they are not made and measured twice', () => {
    show({ waiting: true });
    const before = [...root.querySelectorAll('[data-project-tag]')];
    show({ layout: placed });
    const after = [...root.querySelectorAll('[data-project-tag]')];
    expect(after).toHaveLength(3);
    after.forEach((el, i) => expect(el).toBe(before[i]));
  });
});
