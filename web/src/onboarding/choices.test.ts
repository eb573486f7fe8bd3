import { describe, expect, it } from 'vitest';
import type { Settings } from '../shell/records';
import { applyChoices, markIndex, pickLabel, type History, type Mode } from './choices';

const base: Settings = { briefing_chars: 6000, language: 'auto', auto_ideas: true, catch_up_ideas: true, ideas_since: '2020-01-01T00:00:00.000Z' };
const now = new Date('2026-03-04T05:06:07.000Z');
const stamp = now.toISOString();

describe('the settings the onboarding saves', () => {
  const cases: Array<[mode: Mode, pending: number, history: History, auto: boolean, catchUp: boolean, since: string | null]> = [
    // No chats waiting: nothing to catch up and nothing to skip, whatever the history choice says.
    ['auto', 0, 'all', true, false, null],
    ['ask', 0, 'fresh', false, false, null],
    ['auto', 0, 'pick', true, false, null],
    ['auto', 4, 'all', true, true, null],
    ['ask', 4, 'pick', false, false, stamp],
    ['auto', 4, 'fresh', true, false, stamp],
  ];
  it.each(cases)('%s with %i waiting and "%s"', (mode, pending, history, auto, catchUp, since) => {
    expect(applyChoices(base, mode, pending, history, now)).toEqual({
      ...base,
      auto_ideas: auto,
      catch_up_ideas: catchUp,
      ideas_since: since,
    });
  });
});

describe('the pick button and the progress marks', () => {
  it('labels the button as the picker dialog does', () => {
    expect(pickLabel(0, 0)).toEqual(['pick.confirm', { n: 0 }]);
    expect(pickLabel(0, 2)).toEqual(['pick.confirmNone']);
    expect(pickLabel(1, 0)).toEqual(['pick.confirmOne']);
    expect(pickLabel(3, 1)).toEqual(['pick.confirm', { n: 3 }]);
  });

  it('counts the pick step as history', () => {
    expect(['welcome', 'scan', 'ideas', 'history', 'pick', 'connect', 'done'].map((s) => markIndex(s as never))).toEqual([
      0, 1, 2, 3, 3, 4, 5,
    ]);
  });
});
