// The onboarding's choices and their effect on the settings, apart from the screen.

import type { Settings } from '../shell/records';

export type Step = 'welcome' | 'scan' | 'ideas' | 'history' | 'pick' | 'connect' | 'done';
export type Mode = 'auto' | 'ask';
export type History = 'all' | 'pick' | 'fresh';

/** The six marks of the progress line; the pick step counts as history. */
export const MARKS: Step[] = ['welcome', 'scan', 'ideas', 'history', 'connect', 'done'];

export function markIndex(step: Step): number {
  return MARKS.indexOf(step === 'pick' ? 'history' : step);
}

/**
 * The settings after the ideas and history steps: ideas saved on their own or on request, and what happens to
 * past chats: worked through all (catch up), or none from before now (ideas since now).
 */
export function applyChoices(settings: Settings, mode: Mode, pending: number, history: History, now: Date): Settings {
  const catchUp = pending > 0 && history === 'all';
  return {
    ...settings,
    auto_ideas: mode === 'auto',
    catch_up_ideas: catchUp,
    ideas_since: pending > 0 && !catchUp ? now.toISOString() : null,
  };
}

/**
 * The label of the pick step's button, as in the picker dialog: none picked clears a queue, but with nothing
 * queued before it reads as queueing none.
 */
export function pickLabel(picked: number, queuedBefore: number): [key: string, params?: Record<string, number>] {
  if (picked === 0) return queuedBefore > 0 ? ['pick.confirmNone'] : ['pick.confirm', { n: 0 }];
  if (picked === 1) return ['pick.confirmOne'];
  return ['pick.confirm', { n: picked }];
}
