// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { FakeShell } from '../testing/fakeShell';
import { memoryRecord } from '../testing/records';
import { ReviewList } from './ReviewList';

let root: HTMLElement;
let shell: FakeShell;
let opened: string[];
let toasts: string[];

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  shell = new FakeShell({
    approve: ({ id }) => ({ id }),
    archive: ({ id }) => ({ id }),
    make_global: ({ id }) => ({ id }),
  });
  window.__cairnstone = shell;
  opened = [];
  toasts = [];
});
afterEach(() => {
  act(() => render(null, root));
  document.body.innerHTML = '';
  delete window.__cairnstone;
});

const idea = (id: string, project_id: number, origin_session: string | null, over: Partial<Memory> = {}): Memory =>
  memoryRecord({
    id,
    name: `Idea ${id}`,
    project_id,
    project_name: `project ${project_id}`,
    status: 'new',
    origin_session,
    ...over,
  });

function draw(ideas: Memory[], allProjects = true) {
  const app = {
    version: 0,
    refresh: () => {},
    openMemory: (id: string) => opened.push(id),
    toast: (message: string) => toasts.push(message),
  } as unknown as AppContextValue;
  act(() =>
    render(
      <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
        <AppContext.Provider value={app}>
          <ReviewList ideas={ideas} chatTitles={{ s1: 'Fix the build' }} allProjects={allProjects} />
        </AppContext.Provider>
      </LanguageContext.Provider>,
      root,
    ),
  );
}

async function press(key: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  await act(async () => {
    target.dispatchEvent(event);
    await Promise.resolve();
  });
  return event;
}

const three = () => [idea('m1', 1, 's1'), idea('m2', 2, null), idea('m3', 1, 's1')];
const focused = () => root.querySelector('.review-card.focused')?.getAttribute('data-memory');
const sent = () => shell.calls.map((call) => `${call.name} ${String(call.args.id)}`);

describe('ReviewList', () => {
  it('groups by project and chat and moves through the groups in order', async () => {
    draw(three());
    const heads = [...root.querySelectorAll('.review-group-head')].map((head) => head.textContent);
    expect(heads[0]).toContain('project 1/Fix the build2');
    expect(heads[1]).toContain('project 2/Without a chat1');
    expect(focused()).toBe('m1');
    await press('j');
    expect(focused()).toBe('m3');
    await press('J');
    expect(focused()).toBe('m2');
    await press('ArrowDown');
    expect(focused()).toBe('m2');
    await press('k');
    expect(focused()).toBe('m3');
  });

  it('accepts the focused idea with A and prevents the default', async () => {
    draw(three());
    await press('j');
    await press('j');
    const event = await press('A');
    expect(event.defaultPrevented).toBe(true);
    expect(sent()).toEqual(['approve m2']);
    expect(toasts).toEqual(['Idea accepted']);
  });

  it('leaves keys typed in a field, with a modifier, or under an open dialog alone', async () => {
    draw(three());
    const input = document.createElement('input');
    document.body.append(input);
    expect((await press('a', input)).defaultPrevented).toBe(false);
    expect((await press('a', document.body, { ctrlKey: true })).defaultPrevented).toBe(false);
    const drawer = document.createElement('div');
    drawer.setAttribute('role', 'dialog');
    drawer.setAttribute('aria-modal', 'true');
    document.body.append(drawer);
    await press('d');
    await press('a', drawer);
    expect(shell.calls).toEqual([]);
  });

  it('opens the drawer with E or Enter, but Enter on a button presses that button', async () => {
    draw(three());
    await press('e');
    await press('Enter');
    expect(opened).toEqual(['m1', 'm1']);
    const discard = root.querySelector<HTMLButtonElement>('.review-card.focused .button.danger')!;
    expect((await press('Enter', discard)).defaultPrevented).toBe(false);
    expect(opened).toHaveLength(2);
  });

  it('never makes a global idea global', async () => {
    draw([idea('m1', 1, null, { scope: 'global' })]);
    await press('g');
    expect(shell.calls).toEqual([]);
    expect(root.querySelector('.review-card')!.textContent).not.toContain('Global');
  });

  it('falls back to all when the filtered project has no idea left', async () => {
    draw(three());
    act(() => root.querySelector<HTMLButtonElement>('.filter-button[data-project="2"]')!.click());
    expect([...root.querySelectorAll('.review-card')].map((card) => card.getAttribute('data-memory'))).toEqual(['m2']);
    draw([idea('m1', 1, 's1'), idea('m3', 1, 's1'), idea('m4', 3, null)]);
    expect(root.querySelectorAll('.review-card')).toHaveLength(3);
    expect(root.querySelector('.filter-button[aria-pressed="true"]')!.textContent).toContain('All');
  });

  it('shows a project filter only across projects, and nothing for an empty list', () => {
    draw(three(), false);
    expect(root.querySelector('.review-filter')).toBeNull();
    expect(root.querySelector('.review-group-slash')).toBeNull();
    draw([]);
    expect(root.innerHTML).toBe('');
  });
});
