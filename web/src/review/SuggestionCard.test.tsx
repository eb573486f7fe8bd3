// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { FakeShell } from '../testing/fakeShell';
import { SuggestionCard, type Suggestion } from './SuggestionCard';

let root: HTMLElement;
let shell: FakeShell;
let opened: string[];

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  shell = new FakeShell({ merge: () => ({}), promote: () => ({}), dismiss_suggestion: () => null });
  window.__cairnstone = shell;
  opened = [];
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  delete window.__cairnstone;
});

const member = (id: string, project: string, use_count: number, updated_at: string) =>
  ({ id, name: `Idea ${id}`, description: 'Same', scope: 'project', topic: null, project_id: 1, project_name: project, use_count, updated_at }) as Memory;

function draw(suggestion: Suggestion) {
  const app = { refresh: () => {}, toast: () => {}, openMemory: (id: string) => opened.push(id) } as unknown as AppContextValue;
  act(() =>
    render(
      <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
        <AppContext.Provider value={app}>
          <SuggestionCard suggestion={suggestion} />
        </AppContext.Provider>
      </LanguageContext.Provider>,
      root,
    ),
  );
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
const button = (text: string) => [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!;
const checked = () => root.querySelector('[role="radio"][aria-checked="true"] .suggestion-member-name')?.textContent;

describe('SuggestionCard', () => {
  const promote: Suggestion = {
    key: 'm1,m2,m3',
    kind: 'promote',
    memories: [member('m1', 'web', 2, '2026-01-01T00:00:00Z'), member('m2', 'api', 2, '2026-03-01T00:00:00Z'), member('m3', 'api', 1, '2026-04-01T00:00:00Z')],
    projects: ['api', 'web'],
  };

  it('keeps the most used idea, the latest updated on a tie, and sends every member', async () => {
    draw(promote);
    expect(root.querySelector('.suggestion-title')!.textContent).toBe('The same idea in api, web');
    expect(checked()).toBe('Idea m2');
    expect(root.querySelector('.suggestion-keep')!.textContent).toBe('Keep: Idea m2');
    act(() => button('Make global').click());
    await flush();
    expect(shell.calls).toEqual([{ name: 'promote', args: { keep: 'm2', ids: ['m1', 'm2', 'm3'] } }]);
  });

  it('merges into the idea the user picks, dismisses by key, and opens a member', async () => {
    draw(promote);
    act(() => root.querySelectorAll<HTMLButtonElement>('[role="radio"]')[2].click());
    expect(checked()).toBe('Idea m3');
    act(() => button('Merge').click());
    await flush();
    act(() => button('Ignore').click());
    await flush();
    act(() => root.querySelector<HTMLButtonElement>('[aria-label="Open"]')!.click());
    expect(shell.calls).toEqual([
      { name: 'merge', args: { keep: 'm3', ids: ['m1', 'm2', 'm3'] } },
      { name: 'dismiss_suggestion', args: { key: 'm1,m2,m3' } },
    ]);
    expect(opened).toEqual(['m1']);
  });

  it('offers only Merge as the primary for a merge suggestion', () => {
    draw({ ...promote, kind: 'merge', projects: ['web'] });
    expect(root.querySelector('.suggestion-title')!.textContent).toBe('Similar ideas');
    expect(root.querySelector('.button.primary')!.textContent).toBe('Merge');
    expect(button('Make global')).toBeUndefined();
  });
});
