// @vitest-environment happy-dom
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext, LanguageContext, type AppContextValue } from '../app/context';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { memoryRecord } from '../testing/records';
import { ConfirmDialog } from './ConfirmDialog';
import { MemoryRow } from './MemoryRow';
import { Choice, Switch } from './controls';

let root: HTMLElement;
let opened: string[];
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  opened = [];
});
afterEach(() => {
  render(null, root);
  root.remove();
});

function draw(children: ComponentChildren) {
  const app = { openMemory: (id: string) => opened.push(id) } as unknown as AppContextValue;
  const t = makeTranslator('en', true);
  act(() =>
    render(
      <LanguageContext.Provider value={{ t, lang: 'en' }}>
        <AppContext.Provider value={app}>{children}</AppContext.Provider>
      </LanguageContext.Provider>,
      root,
    ),
  );
}

const memory = (over: Partial<Memory>): Memory => memoryRecord({ name: 'Prefer WAL', ...over });

const meta = () => root.querySelector('.memory-row-meta')!.textContent;

describe('MemoryRow', () => {
  const cases: Array<[name: string, over: Partial<Memory>, want: string]> = [
    ['no project and no lookups', {}, 'ProjectFeedback·Claude·just now'],
    ['a project and lookups', { project_id: 3, project_name: 'web', use_count: 4 }, 'webFeedback·Claude·just now·4 lookups'],
    ['a topic', { scope: 'topic', topic: 'sqlite', author: 'user' }, '# sqliteFeedback·You·just now'],
    ['global', { scope: 'global', author: 'import', type: 'reference' }, 'GlobalReference·Imported·just now'],
  ];
  for (const [name, over, want] of cases) {
    it(name, () => {
      draw(<MemoryRow memory={memory(over)} />);
      expect(meta()).toBe(want);
    });
  }

  it('shows the status unless told not to, and the scope unless hidden', () => {
    draw(<MemoryRow memory={memory({ status: 'new' })} />);
    expect(root.querySelector('.memory-row-name')!.textContent).toBe('Prefer WALTo review');
    draw(<MemoryRow memory={memory({ status: 'new', scope: 'global' })} hideStatus hideScope />);
    expect(root.querySelector('.memory-row-name')!.textContent).toBe('Prefer WAL');
    expect(root.querySelector('.chip')).toBeNull();
  });

  it('opens the drawer on click unless the list focuses, and always on double click; actions stay apart', () => {
    let focused = 0;
    draw(<MemoryRow memory={memory({})} actions={<button id="act" />} />);
    act(() => (root.querySelector('.memory-row') as HTMLElement).click());
    act(() => (root.querySelector('#act') as HTMLElement).click());
    expect(opened).toEqual(['m1']);
    draw(<MemoryRow memory={memory({})} onFocus={() => focused++} />);
    act(() => (root.querySelector('.memory-row') as HTMLElement).click());
    act(() => void root.querySelector('.memory-row')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(focused).toBe(1);
    expect(opened).toEqual(['m1', 'm1']);
  });
});

describe('ConfirmDialog', () => {
  it('focuses Cancel, takes Escape before the page and keeps clicks from the page', () => {
    let cancelled = 0;
    let pageKeys = 0;
    let pageClicks = 0;
    const onPageKey = () => pageKeys++;
    window.addEventListener('keydown', onPageKey);
    root.addEventListener('click', () => pageClicks++);
    draw(<ConfirmDialog title="Delete?" confirmLabel="Delete" danger onConfirm={() => {}} onCancel={() => cancelled++} />);
    expect(document.activeElement?.textContent).toBe('Cancel');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
    expect([cancelled, pageKeys]).toEqual([1, 0]);
    act(() => (root.querySelector('.dialog-title') as HTMLElement).click());
    expect(pageClicks).toBe(0);
    act(() => (root.querySelector('.scrim') as HTMLElement).click());
    expect(cancelled).toBe(2);
    window.removeEventListener('keydown', onPageKey);
  });

  it('disables the confirm button while busy', () => {
    draw(<ConfirmDialog title="x" confirmLabel="Go" busy onConfirm={() => {}} onCancel={() => {}} />);
    expect((root.querySelector('.button.primary') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('Switch and Choice', () => {
  it('hand over the opposite value and the chosen option', () => {
    const got: unknown[] = [];
    draw(
      <>
        <Switch on={true} label="Private" onChange={(v) => got.push(v)} />
        <Choice value="auto" onChange={(v) => got.push(v)} options={[{ value: 'auto', title: 'A' }, { value: 'ask', title: 'B' }]} />
      </>,
    );
    expect(root.querySelector('[role=switch]')!.getAttribute('aria-checked')).toBe('true');
    act(() => (root.querySelector('[role=switch]') as HTMLElement).click());
    act(() => (root.querySelectorAll('[role=radio]')[1] as HTMLElement).click());
    expect(got).toEqual([false, 'ask']);
  });
});
