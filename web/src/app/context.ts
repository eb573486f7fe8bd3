// The two contexts every screen reads: the page context (version counter, refresh, navigation, toasts, the
// clip) and the language context (the translator and its language).

import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Memory } from '../shell/records';
import { makeTranslator, type Lang, type Translator } from '../i18n/translate';
import { isMac } from '../shell/platform';

export interface ToastAction {
  label: string;
  run: () => unknown;
}

export type ToastFn = (message: string, error?: boolean, action?: ToastAction) => void;

export interface AppContextValue {
  /** Starts at 0; every data loader runs again when it changes. */
  version: number;
  refresh: () => void;
  openMemory: (id: string, fresh?: boolean) => void;
  openProject: (id: number) => void;
  toast: ToastFn;
  clip: Memory[];
  copyIdeas: (list: Memory[]) => void;
}

const nothing = () => {};

export const AppContext = createContext<AppContextValue>({
  version: 0,
  refresh: nothing,
  openMemory: nothing,
  openProject: nothing,
  toast: nothing,
  clip: [],
  copyIdeas: nothing,
});

export interface LanguageContextValue {
  t: Translator;
  lang: Lang;
}

const english = makeTranslator('en', isMac);
export const LanguageContext = createContext<LanguageContextValue>({ t: english, lang: 'en' });

export const useApp = () => useContext(AppContext);
export const useLanguage = () => useContext(LanguageContext);
