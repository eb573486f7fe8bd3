// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { FakeShell } from '../testing/fakeShell';
import { IdeasPage } from './IdeasPage';

let root: HTMLElement;
let shell: FakeShell;
/** The answers still owed, by query. */
let owed: Map<string, (result: unknown) => void>;

const memory = (id: string, name: string) => ({ id, name, description: '', type: 'user', scope: 'global', status: 'reviewed', author: 'user', use_count: 0, updated_at: '' }) as unknown as Memory;

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
  owed = new Map();
  shell = new FakeShell({
    ideas: () => ({ ideas: [memory('m1', 'One')], themes: [] }),
    search_ideas: ({ query }) => new Promise((resolve) => owed.set(query as string, resolve)),
  });
  window.__cairnstone = shell;
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  delete window.__cairnstone;
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

async function type(text: string) {
  const input = root.querySelector<HTMLInputElement>('input[type="search"]')!;
  input.value = text;
  await act(async () => void input.dispatchEvent(new Event('input', { bubbles: true })));
}

describe('IdeasPage', () => {
  it('never shows an older answer under a newer query', async () => {
    act(() =>
      render(
        <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
          <AppContext.Provider value={{ version: 0 } as AppContextValue}>
            <IdeasPage searchFocus={0} />
          </AppContext.Provider>
        </LanguageContext.Provider>,
        root,
      ),
    );
    await flush();
    expect(document.activeElement).toBe(root.querySelector('input[type="search"]'));
    await type('ab');
    await act(async () => void vi.advanceTimersByTime(120));
    await type('abc');
    await act(async () => void vi.advanceTimersByTime(119));
    expect([...owed.keys()]).toEqual(['ab']);
    await act(async () => void vi.advanceTimersByTime(1));
    expect([...owed.keys()]).toEqual(['ab', 'abc']);

    owed.get('ab')!({ matches: [memory('m2', 'Stale')], related: [] });
    await flush();
    expect(root.querySelector('.search-result')).toBeNull();
    owed.get('abc')!({ matches: [memory('m3', 'Fresh')], related: [] });
    await flush();
    expect(root.querySelector('.search-result .section-title')!.textContent).toBe('1 idea for “abc”');
    expect(root.querySelector('.search-result')!.textContent).not.toContain('Stale');
  });

  it('keeps the current answer when an older one arrives after it', async () => {
    act(() =>
      render(
        <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
          <AppContext.Provider value={{ version: 0 } as AppContextValue}>
            <IdeasPage searchFocus={0} />
          </AppContext.Provider>
        </LanguageContext.Provider>,
        root,
      ),
    );
    await flush();
    await type('ab');
    await act(async () => void vi.advanceTimersByTime(120));
    await type('abc');
    await act(async () => void vi.advanceTimersByTime(120));
    owed.get('abc')!({ matches: [memory('m3', 'Fresh')], related: [] });
    await flush();
    owed.get('ab')!({ matches: [memory('m2', 'Stale')], related: [] });
    await flush();
    expect(root.querySelector('.search-result')!.textContent).toContain('Fresh');
    expect(root.querySelector('.search-result')!.textContent).not.toContain('Stale');
  });
});
