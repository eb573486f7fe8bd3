// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastHost, toastDuration, type Toast } from './toasts';

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

describe('toast durations', () => {
  const cases: Array<[name: string, toast: Pick<Toast, 'error' | 'action'>, ms: number]> = [
    ['plain', { error: false }, 2200],
    ['error', { error: true }, 6500],
    ['with an action', { error: false, action: { label: 'Undo', run: () => {} } }, 6500],
  ];
  for (const [name, toast, ms] of cases) it(name, () => expect(toastDuration(toast)).toBe(ms));
});

describe('ToastHost', () => {
  function host(initial: Toast | null) {
    let shown = initial;
    const draw = () => render(<ToastHost toast={shown} onHide={() => ((shown = null), draw())} />, root);
    const show = (toast: Toast) => act(() => ((shown = toast), draw()));
    act(draw);
    return { show, text: () => root.querySelector('.toast-text')?.textContent ?? null };
  }

  it('hides a plain toast after 2200 ms and a new toast restarts the timer', () => {
    const h = host({ serial: 1, message: 'Saved', error: false });
    act(() => void vi.advanceTimersByTime(2000));
    h.show({ serial: 2, message: 'Saved again', error: false });
    act(() => void vi.advanceTimersByTime(2000));
    expect(h.text()).toBe('Saved again');
    act(() => void vi.advanceTimersByTime(200));
    expect(h.text()).toBeNull();
  });

  it('keeps an Undo toast 6500 ms, and Undo hides it at once before running', () => {
    const runs: Array<string | null> = [];
    let h: ReturnType<typeof host>;
    h = host({ serial: 1, message: 'Idea discarded', error: false, action: { label: 'Undo', run: () => runs.push(h.text()) } });
    act(() => void vi.advanceTimersByTime(6000));
    expect(h.text()).toBe('Idea discarded');
    expect(root.querySelector('[role=status]')).not.toBeNull();
    act(() => (root.querySelector('.toast-action') as HTMLButtonElement).click());
    expect(runs).toEqual([null]);
    expect(h.text()).toBeNull();
  });

  it('marks an error toast with its own style', () => {
    host({ serial: 1, message: 'Something went wrong: locked', error: true });
    expect(root.querySelector('.toast')!.classList.contains('toast-error')).toBe(true);
  });
});
