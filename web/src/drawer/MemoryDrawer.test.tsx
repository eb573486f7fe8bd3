// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { FakeShell } from '../testing/fakeShell';
import { memoryRecord } from '../testing/records';
import { MemoryDrawer } from './MemoryDrawer';

let root: HTMLElement;
let shell: FakeShell;
let closed: number;
let copied: Memory[][];
let toasts: string[];
let memory: Memory;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  memory = memoryRecord({
    name: 'New idea',
    body: '…',
    project_id: 4,
    project_name: 'web',
    author: 'user',
    created_at: '2026-12-01T00:00:00Z',
    updated_at: '2026-12-01T00:00:00Z',
  });
  shell = new FakeShell({
    memory_detail: () => ({ memory, versions: [], events: [] }),
    related_ideas: () => [],
    archive: () => ({ ...memory, status: 'archived' }),
    edit_memory: ({ edit }) => ({ ...memory, ...(edit as object) }),
  });
  window.__cairnstone = shell;
  closed = 0;
  copied = [];
  toasts = [];
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  delete window.__cairnstone;
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});

async function open(fresh: boolean) {
  const app = {
    version: 0,
    refresh: () => {},
    openMemory: () => {},
    openProject: () => {},
    toast: (message: string) => toasts.push(message),
    clip: [],
    copyIdeas: (list: Memory[]) => copied.push(list),
  } as AppContextValue;
  act(() =>
    render(
      <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
        <AppContext.Provider value={app}>
          <MemoryDrawer id="m1" fresh={fresh} onClose={() => (closed += 1)} />
        </AppContext.Provider>
      </LanguageContext.Provider>,
      root,
    ),
  );
  await flush();
}

const key = async (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  await act(async () => void window.dispatchEvent(event));
  await flush();
  return event;
};
const form = () => root.querySelector('form.drawer-form');
const submit = async () => {
  await act(async () => void form()!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
  await flush();
};

describe('MemoryDrawer', () => {
  it('opens a fresh idea in edit mode; Escape ends editing, then closes and discards it', async () => {
    await open(true);
    expect(form()).not.toBeNull();
    await key({ key: 'Escape' });
    expect(form()).toBeNull();
    expect(closed).toBe(0);
    await key({ key: 'Escape' });
    expect(closed).toBe(1);
    expect(shell.count('archive')).toBe(1);
  });

  it('keeps a fresh idea saved once, sending all six fields', async () => {
    await open(true);
    await submit();
    expect(shell.calls.find((call) => call.name === 'edit_memory')?.args).toEqual({
      id: 'm1',
      edit: { name: 'New idea', description: '', body: '…', type: 'feedback', scope: 'project', topic: '' },
    });
    expect(form()).toBeNull();
    await key({ key: 'Escape' });
    act(() => render(null, root));
    expect(closed).toBe(1);
    expect(shell.count('archive')).toBe(0);
  });

  it('keeps the form open when the save fails', async () => {
    shell.handlers.edit_memory = () => {
      throw 'name is required';
    };
    await open(false);
    act(() => root.querySelector<HTMLButtonElement>('.drawer-actions .button')!.click());
    await submit();
    expect(form()).not.toBeNull();
    expect(toasts).toEqual(['Something went wrong: name is required']);
  });

  it('discards a fresh idea left unsaved when another takes its place', async () => {
    await open(true);
    act(() => render(null, root));
    expect(shell.count('archive')).toBe(1);
  });

  it('copies the idea with Ctrl+C only when not editing and for a project idea', async () => {
    await open(false);
    expect((await key({ key: 'c', ctrlKey: true })).defaultPrevented).toBe(true);
    expect(copied.map((list) => list.map((m) => m.id))).toEqual([['m1']]);
    memory = { ...memory, scope: 'global' };
    await open(false);
    act(() => render(null, root));
    await open(false);
    expect((await key({ key: 'c', ctrlKey: true })).defaultPrevented).toBe(false);
    expect(root.textContent).not.toContain('Copy');
    expect(copied).toHaveLength(1);
  });
});
