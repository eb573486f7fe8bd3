import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import { failureText, isUnreachable } from './failure';

describe('failures', () => {
  // With the program gone the page toasted "Something went wrong: TypeError: Failed to fetch", in English inside
  // the Spanish page.
  const cases: Array<[name: string, error: unknown, unreachable: boolean, es: string]> = [
    ['chromium lost the connection', 'TypeError: Failed to fetch', true, 'Ahora mismo no puedo contactar con Cairnstone.'],
    ['a thrown TypeError from fetch', new TypeError('Failed to fetch'), true, 'Ahora mismo no puedo contactar con Cairnstone.'],
    ['webkit lost the connection', 'TypeError: Load failed', true, 'Ahora mismo no puedo contactar con Cairnstone.'],
    ['firefox lost the connection', 'TypeError: NetworkError when attempting to fetch resource.', true, 'Ahora mismo no puedo contactar con Cairnstone.'],
    ['no shell at all', 'the page was opened outside Cairnstone', true, 'Ahora mismo no puedo contactar con Cairnstone.'],
    ['the program refused', 'project 7 not found', false, 'Algo ha fallado: project 7 not found'],
    ['a refusal that mentions loading', 'load failed for memory abc', false, 'Algo ha fallado: load failed for memory abc'],
  ];
  for (const [name, error, unreachable, es] of cases) {
    it(name, () => {
      expect(isUnreachable(error)).toBe(unreachable);
      expect(failureText(makeTranslator('es', true), error)).toBe(es);
    });
  }
});
