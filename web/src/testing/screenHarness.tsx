// Mounts one screen inside the page's two contexts with a fake shell: refresh() really bumps the version, toasts
// and opened ideas or projects are recorded, so a test sees what the user would.
import { render, type ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { AppContext, LanguageContext, type AppContextValue, type ToastAction } from '../app/context';
import { makeTranslator, type Lang } from '../i18n/translate';
import { FakeShell, type Handler } from './fakeShell';

export interface Mounted {
  root: HTMLElement;
  shell: FakeShell;
  toasts: Array<{ message: string; error: boolean; action?: ToastAction }>;
  opened: Array<{ kind: 'memory' | 'project'; id: string | number }>;
  refreshes: () => number;
  flush: () => Promise<void>;
  /** Flushes until the check holds, or gives up after a bounded number of rounds. */
  settle: (check: () => boolean) => Promise<void>;
  click: (selector: string) => Promise<void>;
  $: (selector: string) => HTMLElement | null;
  $$: (selector: string) => HTMLElement[];
  text: (selector: string) => string;
  unmount: () => void;
}

export async function mount(
  children: ComponentChildren,
  handlers: Record<string, Handler>,
  lang: Lang = 'en',
): Promise<Mounted> {
  const shell = new FakeShell(handlers);
  window.__cairnstone = shell;
  const root = document.createElement('div');
  document.body.append(root);
  const toasts: Mounted['toasts'] = [];
  const opened: Mounted['opened'] = [];
  let refreshes = 0;

  function Harness() {
    const [version, setVersion] = useState(0);
    const value: AppContextValue = {
      version,
      refresh: () => {
        refreshes += 1;
        setVersion((v) => v + 1);
      },
      openMemory: (id) => opened.push({ kind: 'memory', id }),
      openProject: (id) => opened.push({ kind: 'project', id }),
      toast: (message, error = false, action) => toasts.push({ message, error, action }),
      clip: [],
      copyIdeas: () => {},
    };
    return (
      <LanguageContext.Provider value={{ t: makeTranslator(lang, false), lang }}>
        <AppContext.Provider value={value}>{children}</AppContext.Provider>
      </LanguageContext.Provider>
    );
  }

  const flush = async () => {
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  };
  act(() => render(<Harness />, root));
  await flush();
  // Menus drawn on the page's body belong to the screen too: look there when the screen itself has no match.
  const $ = (selector: string) => (root.querySelector(selector) ?? document.body.querySelector(selector)) as HTMLElement | null;
  return {
    root,
    shell,
    toasts,
    opened,
    refreshes: () => refreshes,
    flush,
    settle: async (check) => {
      for (let round = 0; round < 20 && !check(); round++) {
        await flush();
        await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      }
    },
    $,
    $$: (selector) => {
      const own = root.querySelectorAll(selector);
      return Array.from(own.length > 0 ? own : document.body.querySelectorAll(selector)) as HTMLElement[];
    },
    text: (selector) => $(selector)?.textContent ?? '',
    click: async (selector) => {
      const el = $(selector);
      if (!el) throw new Error(`nothing matches ${selector}`);
      act(() => el.click());
      await flush();
    },
    unmount: () => {
      act(() => render(null, root));
      root.remove();
      delete window.__cairnstone;
    },
  };
}
