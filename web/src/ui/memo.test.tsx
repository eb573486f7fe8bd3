// @vitest-environment happy-dom
import { createContext, render } from 'preact';
import { useContext, useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { memo, propsDiffer } from './memo';

describe('propsDiffer', () => {
  const same = () => undefined;
  const cases: Array<[name: string, was: object, next: object, want: boolean]> = [
    ['both empty', {}, {}, false],
    ['the same values', { a: 1, b: 'x', f: same }, { a: 1, b: 'x', f: same }, false],
    ['the same keys in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, false],
    ['a number changed', { a: 1, b: 2 }, { a: 1, b: 3 }, true],
    ['an equal but new object', { list: [1] }, { list: [1] }, true],
    ['a new function', { f: () => 1 }, { f: () => 1 }, true],
    ['a key added', { a: 1 }, { a: 1, b: 2 }, true],
    ['a key removed', { a: 1, b: 2 }, { a: 1 }, true],
    ['a key added as undefined', { a: 1 }, { a: 1, b: undefined }, true],
    ['NaN is not itself', { a: NaN }, { a: NaN }, true],
  ];
  for (const [name, was, next, want] of cases) {
    it(name, () => expect(propsDiffer(was, next)).toBe(want));
  }
});

describe('memo', () => {
  const root = document.createElement('div');
  document.body.append(root);
  afterEach(() => act(() => render(null, root)));

  const Word = createContext('one');
  let renders = 0;
  let bump: () => void = () => undefined;
  const Inner = memo(function Inner({ label, list }: { label: string; list: number[] }) {
    renders += 1;
    const word = useContext(Word);
    const [clicks, setClicks] = useState(0);
    bump = () => setClicks((n) => n + 1);
    return (
      <p>
        {label}:{list.length}:{word}:{clicks}
      </p>
    );
  });
  const list = [1, 2];
  const draw = (label: string, items: number[], word = 'one') =>
    act(() =>
      render(
        <Word.Provider value={word}>
          <Inner label={label} list={items} />
        </Word.Provider>,
        root,
      ),
    );

  it('renders again for a changed prop, a context it reads or its own state, and never for the same props', () => {
    renders = 0;
    const steps: Array<[name: string, run: () => void, text: string, renders: number]> = [
      ['first render', () => draw('a', list), 'a:2:one:0', 1],
      ['the same props', () => draw('a', list), 'a:2:one:0', 1],
      ['a changed string', () => draw('b', list), 'b:2:one:0', 2],
      ['an equal but new list', () => draw('b', [1, 2]), 'b:2:one:0', 3],
      ['the same props again', () => draw('b', list), 'b:2:one:0', 4],
      ['the context changed, props held', () => draw('b', list, 'two'), 'b:2:two:0', 5],
      ['its own state', () => act(() => bump()), 'b:2:two:1', 6],
      ['the same props after its state', () => draw('b', list, 'two'), 'b:2:two:1', 6],
    ];
    for (const [name, run, text, count] of steps) {
      run();
      expect([name, root.textContent, renders]).toEqual([name, text, count]);
    }
  });
});
