// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { FakeShell } from '../testing/fakeShell';
import { memoryRecord } from '../testing/records';
import { ReviewList } from './ReviewList';
import { groupIdeas, keyboardOrder } from './reviewLogic';

// The grouping as it is, watched: how often the list walks its ideas.
vi.mock('./reviewLogic', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./reviewLogic')>();
  return { ...actual, groupIdeas: vi.fn(actual.groupIdeas) };
});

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

  describe('at a heavy user\'s scale', () => {
    // 600 ideas in 30 projects, 20 chats of one idea per project and one chat of ten.
    const many = () =>
      Array.from({ length: 600 }, (_, i) => idea(`m${i}`, 1 + (i % 30), i < 300 ? `s${i % 20}` : `c${i % 2}`));

    it('draws a window of cards, yet J walks the whole order and A accepts the idea it reached', async () => {
      draw(many());
      const drawn = root.querySelectorAll('.review-card').length;
      expect(drawn).toBeGreaterThan(0);
      expect(drawn).toBeLessThan(40);
      for (let i = 0; i < 60; i++) await press('j');
      await press('a');
      // The 61st idea of the keyboard order (group after group), though its card was never drawn here.
      const order = keyboardOrder(groupIdeas(many()));
      expect(order.slice(0, drawn).map((m) => m.id)).not.toContain(order[60].id);
      expect(sent()).toEqual([`approve ${order[60].id}`]);
    }, 30_000);

    it('hides an accepted idea at once and focuses the next one', async () => {
      draw(three());
      await press('a');
      await act(async () => {
        await Promise.resolve();
      });
      expect([...root.querySelectorAll('.review-card')].map((card) => card.getAttribute('data-memory'))).toEqual(['m2', 'm3']);
      expect(focused()).toBe('m2');
      expect(root.querySelector('.review-bar')!.textContent).toContain('2 ideas to review');
      // The reload that follows (a new list) decides again: an idea sent back by Undo shows once more.
      draw(three());
      expect(root.querySelectorAll('.review-card')).toHaveLength(3);
    });

    it('keeps an idea hidden while its accept runs, even when a reload that began earlier still lists it', async () => {
      let answer: (value: unknown) => void = () => {};
      shell.handlers.approve = () => new Promise((resolve) => (answer = resolve));
      draw(three());
      await press('a');
      draw(three());
      expect(root.querySelectorAll('.review-card[data-memory="m1"]')).toHaveLength(0);
      await act(async () => {
        answer({ id: 'm1' });
        await Promise.resolve();
      });
      expect(root.querySelectorAll('.review-card[data-memory="m1"]')).toHaveLength(0);
      draw([idea('m2', 2, null), idea('m3', 1, 's1')]);
      expect(root.querySelectorAll('.review-card')).toHaveLength(2);
    });

    it('acts on the right card after the list changed under cards that were not drawn again', async () => {
      // Cards draw again only when their idea, place or focus changes; their buttons must still reach the idea
      // and the place of now, not those of the render that drew them.
      const cases: { name: string; button: string; sent: string[]; focused: string }[] = [
        { name: 'a click focuses the card at its new place', button: '.review-card-meta', sent: [], focused: 'm2' },
        { name: 'Accept sends that idea', button: '.button.primary', sent: ['approve m2'], focused: 'm3' },
        { name: 'Discard sends that idea', button: '.button.danger', sent: ['archive m2'], focused: 'm3' },
      ];
      for (const c of cases) {
        shell.calls.length = 0;
        const before = three();
        draw(before);
        draw([idea('m0', 1, 's1'), ...before]);
        expect(focused(), c.name).toBe('m0');
        await act(async () => {
          root.querySelector<HTMLElement>(`.review-card[data-memory="m2"] ${c.button}`)!.click();
          await Promise.resolve();
        });
        expect(sent(), c.name).toEqual(c.sent);
        expect(focused(), c.name).toBe(c.focused);
        act(() => render(null, root));
      }
    });

    it('walks the ideas again when an accept hides or brings back an idea, not when it merely answers', async () => {
      const cases: { name: string; fails: boolean; walks: number; cards: string[] }[] = [
        { name: 'the accept answers', fails: false, walks: 1, cards: ['m2', 'm3'] },
        { name: 'the accept fails', fails: true, walks: 2, cards: ['m1', 'm2', 'm3'] },
      ];
      for (const c of cases) {
        let answer: () => void = () => {};
        shell.handlers.approve = ({ id }) =>
          new Promise((resolve, reject) => (answer = () => (c.fails ? reject('database is locked') : resolve({ id }))));
        draw(three());
        vi.mocked(groupIdeas).mockClear();
        await press('a');
        expect(vi.mocked(groupIdeas), c.name).toHaveBeenCalledTimes(1);
        await act(async () => {
          answer();
          await Promise.resolve();
        });
        await act(async () => {
          await Promise.resolve();
        });
        expect(vi.mocked(groupIdeas), c.name).toHaveBeenCalledTimes(c.walks);
        const cards = [...root.querySelectorAll('.review-card')].map((card) => card.getAttribute('data-memory'));
        expect(cards.sort(), c.name).toEqual(c.cards);
        act(() => render(null, root));
      }
    });

    it('brings an idea back when its accept fails, with the error as a toast', async () => {
      shell.handlers.approve = () => {
        throw 'database is locked';
      };
      draw(three());
      await press('a');
      await act(async () => {
        await Promise.resolve();
      });
      expect(root.querySelectorAll('.review-card')).toHaveLength(3);
      expect(toasts.at(-1)).toContain('database is locked');
    });

    it('shows the first projects of the filter and a More button that shows the rest', () => {
      draw(many());
      const chips = () => root.querySelectorAll('.review-filter .filter-button[data-project]').length;
      expect(chips()).toBe(8);
      const more = root.querySelector<HTMLButtonElement>('.filter-more')!;
      expect(more.textContent).toBe('More+22');
      act(() => more.click());
      expect(chips()).toBe(30);
      act(() => root.querySelector<HTMLButtonElement>('.filter-more')!.click());
      expect(chips()).toBe(8);
    });

    it('keeps a long project name on its chip whole in the tooltip', () => {
      const name = 'x'.repeat(120);
      draw([idea('m1', 1, null, { project_name: name }), idea('m2', 2, null)]);
      const chip = root.querySelector<HTMLButtonElement>('.filter-button[data-project="1"]')!;
      expect(chip.title).toBe(name);
      expect(chip.querySelector('.filter-name')!.textContent).toBe(name);
    });
  });
});
