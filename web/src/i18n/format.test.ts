import { describe, expect, it } from 'vitest';
import { compactCount, eventLabel, relativeTime, usageDay } from './format';
import { makeTranslator } from './translate';

const en = makeTranslator('en', true);
const es = makeTranslator('es', true);
const NOW = Date.parse('2026-03-31T12:00:00Z');
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe('relativeTime', () => {
  const cases: Array<[seconds: number, english: string, spanish: string]> = [
    [0, 'just now', 'ahora'],
    [59, 'just now', 'ahora'],
    [60, '1 min ago', 'hace 1 min'],
    [3599, '59 min ago', 'hace 59 min'],
    [3600, '1 h ago', 'hace 1 h'],
    [86399, '23 h ago', 'hace 23 h'],
    [86400, '1 d ago', 'hace 1 d'],
    [29 * 86400, '29 d ago', 'hace 29 d'],
    [30 * 86400 - 1, '29 d ago', 'hace 29 d'],
    [-30, 'just now', 'ahora'],
  ];
  for (const [seconds, english, spanish] of cases) {
    it(`${seconds} s ago`, () => {
      expect(relativeTime(en, ago(seconds), NOW)).toBe(english);
      expect(relativeTime(es, ago(seconds), NOW)).toBe(spanish);
    });
  }

  it('shows the date itself from 30 days on', () => {
    const time = ago(30 * 86400);
    expect(relativeTime(en, time, NOW)).toBe(new Date(time).toLocaleDateString('en'));
    expect(relativeTime(es, time, NOW)).toBe(new Date(time).toLocaleDateString('es'));
  });

  it('gives nothing for no time and the text itself for an unreadable one', () => {
    expect(relativeTime(en, '', NOW)).toBe('');
    expect(relativeTime(en, null, NOW)).toBe('');
    expect(relativeTime(en, 'yesterday', NOW)).toBe('yesterday');
  });
});

describe('usageDay', () => {
  it('reads a day as local noon of that same day', () => {
    const date = usageDay('2026-03-29');
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours()]).toEqual([2026, 2, 29, 12]);
  });
});

describe('compactCount', () => {
  it('keeps at most one fraction digit', () => {
    expect(compactCount('en', 1234567)).toBe('1.2M');
    expect(compactCount('en', 999)).toBe('999');
    expect(compactCount('en', 15_360)).toBe('15.4K');
  });
});

describe('eventLabel', () => {
  it('uses the text of a known kind and the kind itself otherwise', () => {
    expect(eventLabel(en, 'approved')).toBe('Accepted');
    expect(eventLabel(es, 'approved')).toBe('Aceptada');
    expect(eventLabel(es, 'some_new_kind')).toBe('some_new_kind');
  });
});
