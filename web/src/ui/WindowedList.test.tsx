// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { WindowedList } from './WindowedList';

let root: HTMLElement;
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const drawn = () => Array.from(root.querySelectorAll<HTMLElement>('.windowed-row')).map((row) => Number(row.dataset.row));

// A test DOM has no layout: the list sees the window's height as its view, from its own top, and keeps the guesses.
describe('WindowedList', () => {
  it('draws only the rows in view until they have been painted, then those beyond its edge too', async () => {
    root = document.createElement('div');
    document.body.append(root);
    const view = window.innerHeight;
    act(() =>
      render(
        <WindowedList count={1000} rowKey={(i) => `r${i}`} estimate={() => 50} renderRow={(i) => <span>{i}</span>} overscan={300} />,
        root,
      ),
    );
    // Rows of 50 px from the top down to the one that holds the line `bottom`.
    const rowsTo = (bottom: number) => Array.from({ length: Math.floor(bottom / 50) + 1 }, (_, i) => i);
    expect(drawn()).toEqual(rowsTo(view));
    // The frame, then the task after it.
    await act(() => new Promise((done) => setTimeout(done, 20)));
    expect(drawn()).toEqual(rowsTo(view + 300));
  });
});

describe('WindowedList keys and guesses', () => {
  it('reads each row once while only its own view changes, and again for new row functions', async () => {
    root = document.createElement('div');
    document.body.append(root);
    const read = { keys: 0, guesses: 0 };
    const rowKey = (i: number) => {
      read.keys += 1;
      return `r${i}`;
    };
    const estimate = () => {
      read.guesses += 1;
      return 50;
    };
    const list = (key: (i: number) => string, guess: (i: number) => number) => (
      <WindowedList count={400} rowKey={key} estimate={guess} renderRow={(i) => <span>{i}</span>} overscan={300} />
    );
    act(() => render(list(rowKey, estimate), root));
    // The first frame, then the rows beyond the view: the list's own render.
    await act(() => new Promise((done) => setTimeout(done, 20)));
    expect(read).toEqual({ keys: 400, guesses: 400 });
    // The parent drawn again with the same functions.
    act(() => render(list(rowKey, estimate), root));
    expect(read).toEqual({ keys: 400, guesses: 400 });
    // New functions stand for new rows: their keys and guesses are read, and the space below follows the guesses.
    act(() =>
      render(
        list(
          (i) => `s${i}`,
          () => 80,
        ),
        root,
      ),
    );
    const below = root.querySelectorAll<HTMLElement>('.windowed-space')[1];
    const lastDrawn = Math.max(...drawn());
    expect(below.style.height).toBe(`${(400 - lastDrawn - 1) * 80}px`);
  });
});
