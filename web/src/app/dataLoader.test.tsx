// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContext, type AppContextValue } from './context';

// Every state update the loader asks for, so that a test can see one that an unmounted screen would
// swallow without a trace.
const updates = vi.hoisted(() => ({ count: 0 }));
vi.mock('preact/hooks', async (original) => {
  const hooks = await original<typeof import('preact/hooks')>();
  return {
    ...hooks,
    useState: <S,>(initial: S | (() => S)) => {
      const [value, set] = hooks.useState(initial);
      const counted: typeof set = (next) => {
        updates.count += 1;
        set(next);
      };
      return [value, counted] as const;
    },
  };
});

const { useDataLoader } = await import('./dataLoader');
const { RELOAD_PAUSE_MS, watchInput } = await import('./inputPause');
type Loaded<T> = import('./dataLoader').Loaded<T>;

interface Pending {
  key: string;
  resolve: (value: string) => void;
  reject: (error: unknown) => void;
  signal?: AbortSignal;
}

let root: HTMLElement;
let pending: Pending[];
let seen: Loaded<string>;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  pending = [];
});
afterEach(() => {
  render(null, root);
  root.remove();
});

function Probe({ dep }: { dep: string }) {
  seen = useDataLoader((signal) => new Promise<string>((resolve, reject) => pending.push({ key: dep, resolve, reject, signal })), [dep]);
  return null;
}

function draw(version: number, dep: string, mounted = true) {
  const value = { version } as AppContextValue;
  act(() => render(<AppContext.Provider value={value}>{mounted && <Probe dep={dep} />}</AppContext.Provider>, root));
}

async function settle(fn: () => void) {
  await act(async () => {
    fn();
    await Promise.resolve();
  });
}

describe('useDataLoader', () => {
  it('loads on mount, on a version change and on a dependency change', async () => {
    draw(0, 'a');
    await settle(() => pending[0].resolve('first'));
    draw(0, 'a');
    draw(1, 'a');
    await settle(() => pending[1].resolve('second'));
    draw(1, 'b');
    expect(pending.map((p) => p.key)).toEqual(['a', 'a', 'b']);
  });

  it('starts the read as the screen is put in place, before its loading frame is drawn', () => {
    // The read used to start in an effect, which runs after the next frame: a screen switch from a large
    // page painted the new screen's loading frame first and asked for its data 15 to 50 ms after the click.
    const value = { version: 0 } as AppContextValue;
    render(
      <AppContext.Provider value={value}>
        <Probe dep="a" />
      </AppContext.Provider>,
      root,
    );
    expect(pending.map((p) => p.key)).toEqual(['a']);
  });

  it('drops the answer of a superseded run', async () => {
    draw(0, 'a');
    draw(0, 'b');
    await settle(() => pending[1].resolve('new'));
    await settle(() => pending[0].resolve('old'));
    expect(seen).toEqual({ data: 'new', error: null });
  });

  // Five ideas accepted in a row refreshed the page five times, and each refresh started its own inbox run
  // beside the others: on a large store 4.6 MB each, read one after the other before the next screen could load.
  // The answer of the run under way is dropped when the screen shows data already (ideas accepted on it would come
  // back), and shown when it has none: the table opened while the page's own accepts moved the change marker
  // stayed blank until a second read of its 5 MB had come.
  it.each([
    { name: 'a screen with data drops it', first: 'shown', whileWaiting: 'shown' },
    { name: 'a screen without data shows it until the next one', first: null, whileWaiting: 'stale' },
  ])('runs once more after the run under way when the version changes meanwhile: $name', async ({ first, whileWaiting }) => {
    draw(0, 'a');
    if (first !== null) await settle(() => pending[0].resolve(first));
    // The run under way: the first one, or the one the first refresh starts.
    const base = first === null ? 0 : 1;
    draw(1, 'a');
    draw(2, 'a');
    draw(3, 'a');
    expect(pending.length).toBe(base + 1);
    await settle(() => pending[base].resolve(first === null ? 'stale' : 'superseded'));
    expect(pending.length).toBe(base + 2);
    expect(seen).toEqual({ data: whileWaiting, error: null });
    await settle(() => pending[base + 1].resolve('fresh'));
    expect(seen).toEqual({ data: 'fresh', error: null });
    expect(pending.length).toBe(base + 2);
  });

  it('never shows an answer asked with other arguments, even on a screen without data', async () => {
    draw(0, 'a');
    draw(0, 'b');
    await settle(() => pending[0].resolve('for a'));
    expect(seen).toEqual({ data: null, error: null });
    await settle(() => pending[1].resolve('for b'));
    expect(seen).toEqual({ data: 'for b', error: null });
  });

  it.each([
    { name: 'before the first answer it stands in', order: ['earlier', 'own'], shownBetween: 'old' },
    { name: 'after the first answer it is dropped', order: ['own', 'earlier'], shownBetween: 'new' },
  ])('an earlier answer handed over: $name', async ({ order, shownBetween }) => {
    let handOver!: (value: string) => void;
    const handed = new Promise<string>((resolve) => (handOver = resolve));
    function Early() {
      seen = useDataLoader(() => new Promise<string>((resolve, reject) => pending.push({ key: 'x', resolve, reject })), [], () => handed);
      return null;
    }
    act(() => render(<AppContext.Provider value={{ version: 1 } as AppContextValue}><Early /></AppContext.Provider>, root));
    const shown: string[] = [];
    for (const which of order) {
      await settle(() => (which === 'earlier' ? handOver('old') : pending[0].resolve('new')));
      await settle(() => {});
      if (seen.data !== null && shown[shown.length - 1] !== seen.data) shown.push(seen.data);
    }
    expect(seen).toEqual({ data: 'new', error: null });
    expect(shown).toEqual(shownBetween === 'old' ? ['old', 'new'] : ['new']);
  });

  it('starts no waiting run once the screen went away', async () => {
    draw(0, 'a');
    draw(1, 'a');
    draw(1, 'a', false);
    await settle(() => pending[0].resolve('late'));
    expect(pending.length).toBe(1);
  });

  // Leaving the inbox while its reload ran still brought the 4.6 MB answer into the page and parsed it, and the
  // table the user opened waited behind it. A refresh keeps the run under way: its answer may stand in.
  it.each([
    { name: 'drops it when the screen went away', next: () => draw(0, 'a', false), dropped: [true] },
    { name: 'drops it when the arguments changed', next: () => draw(0, 'b'), dropped: [true, false] },
    { name: 'keeps it on a refresh', next: () => draw(1, 'a'), dropped: [false] },
  ])('the read under way: $name', async ({ next, dropped }) => {
    draw(0, 'a');
    next();
    expect(pending.map((p) => p.signal?.aborted)).toEqual(dropped);
    // The dropped read's failure shows nowhere.
    await settle(() => pending[0].reject('the call was dropped'));
    expect(seen.error).toBeNull();
  });

  // Five A presses 370 ms apart asked for five inbox reloads, each landing under the next key or the click on
  // another screen. A reload waits for the keys to be still, and only the last one asked is sent.
  describe('a reload asked while the user presses keys', () => {
    let stop: () => void;
    beforeEach(() => {
      // From the epoch: the presses noted here then lie long before the real clock of the tests that follow.
      vi.useFakeTimers({ now: 0 });
      stop = watchInput();
    });
    afterEach(() => {
      stop();
      vi.useRealTimers();
    });
    const press = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    const wait = (ms: number) =>
      act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });

    it('waits for a pause, and only the last one is sent', async () => {
      draw(0, 'a');
      await settle(() => pending[0].resolve('first'));
      for (const version of [1, 2, 3]) {
        press();
        draw(version, 'a');
        await wait(300);
        expect(pending.length).toBe(1);
      }
      await wait(RELOAD_PAUSE_MS);
      expect(pending.length).toBe(2);
      await settle(() => pending[1].resolve('fresh'));
      await wait(RELOAD_PAUSE_MS);
      expect(seen).toEqual({ data: 'fresh', error: null });
      expect(pending.length).toBe(2);
    });

    it('sends nothing once the screen went away, and a first read never waits', async () => {
      draw(0, 'a');
      await settle(() => pending[0].resolve('first'));
      press();
      draw(1, 'a');
      draw(1, 'a', false);
      await wait(RELOAD_PAUSE_MS * 2);
      expect(pending.length).toBe(1);
      press();
      draw(1, 'b');
      expect(pending.length).toBe(2);
    });
  });

  it('keeps the data while a new run is under way and after it fails', async () => {
    draw(0, 'a');
    await settle(() => pending[0].resolve('first'));
    draw(1, 'a');
    expect(seen).toEqual({ data: 'first', error: null });
    await settle(() => pending[1].reject('database is locked'));
    expect(seen).toEqual({ data: 'first', error: 'database is locked' });
    draw(2, 'a');
    await settle(() => pending[2].resolve('second'));
    expect(seen).toEqual({ data: 'second', error: null });
  });

  it('ignores an answer that arrives after the screen went away', async () => {
    draw(0, 'a');
    draw(0, 'b');
    const before = seen;
    draw(0, 'b', false);
    const counted = updates.count;
    await settle(() => pending[1].resolve('late'));
    await settle(() => pending[0].reject('late failure'));
    expect(updates.count).toBe(counted);
    expect(seen).toBe(before);
  });
});
