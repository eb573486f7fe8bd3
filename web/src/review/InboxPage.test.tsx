// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import { FakeShell } from '../testing/fakeShell';
import { memoryRecord } from '../testing/records';
import { InboxPage, SUGGESTION_STEP } from './InboxPage';

let root: HTMLElement;
afterEach(() => {
  act(() => render(null, root));
  document.body.innerHTML = '';
  delete window.__cairnstone;
});

const app = { version: 0, refresh: () => {}, openMemory: () => {}, toast: () => {} } as unknown as AppContextValue;

async function show(inbox: () => unknown) {
  window.__cairnstone = new FakeShell({ inbox });
  root = document.createElement('div');
  document.body.append(root);
  await act(async () => {
    render(
      <LanguageContext.Provider value={{ t: makeTranslator('en', false), lang: 'en' }}>
        <AppContext.Provider value={app}>
          <InboxPage />
        </AppContext.Provider>
      </LanguageContext.Provider>,
      root,
    );
  });
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));

describe('InboxPage', () => {
  // A large store held thousands of merge suggestions and the inbox drew a card for each: 60,000 elements.
  it('shows the suggestions in steps, each "More" adding the next ones', async () => {
    const suggestions = Array.from({ length: 30 }, (_, i) => ({
      key: `k${i}`,
      kind: 'merge',
      memories: [memoryRecord({ id: `a${i}`, name: `A ${i}` }), memoryRecord({ id: `b${i}`, name: `B ${i}` })],
      projects: ['one'],
    }));
    await show(() => ({ new: [], chat_titles: {}, suggestions }));
    const cards = () => root.querySelectorAll('.suggestion-grid > *').length;
    expect(root.querySelector('.suggestions .section-title')!.textContent).toContain('30');
    expect(cards()).toBe(SUGGESTION_STEP);
    act(() => root.querySelector<HTMLButtonElement>('.suggestions-more')!.click());
    expect(cards()).toBe(2 * SUGGESTION_STEP);
    expect(root.querySelector('.suggestions-more')!.textContent).toBe('More+6');
    act(() => root.querySelector<HTMLButtonElement>('.suggestions-more')!.click());
    expect(cards()).toBe(30);
    expect(root.querySelector('.suggestions-more')).toBeNull();
  }, 30_000);

  // The inbox of a large store laid out its suggestion cards (513 of 651 elements), far below the cards, before
  // the first card showed.
  it('draws the proposed ideas first and the suggestions below them in the next frame', async () => {
    const suggestions = [
      {
        key: 'a,b',
        kind: 'merge',
        memories: [memoryRecord({ id: 'a', name: 'A' }), memoryRecord({ id: 'b', name: 'B' })],
        projects: ['one'],
      },
    ];
    await show(() => ({ new: [memoryRecord({ id: 'p1', name: 'Proposed', status: 'new' })], chat_titles: {}, suggestions }));
    expect(root.querySelector('.review-card[data-memory="p1"]')).not.toBeNull();
    expect(root.querySelector('.suggestions')).toBeNull();
    await act(async () => {
      await frame();
      await frame();
    });
    expect(root.querySelectorAll('.suggestion-grid > *').length).toBe(1);
  }, 30_000);
});
