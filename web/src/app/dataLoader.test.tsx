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
type Loaded<T> = import('./dataLoader').Loaded<T>;

interface Pending {
  key: string;
  resolve: (value: string) => void;
  reject: (error: unknown) => void;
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
  seen = useDataLoader(() => new Promise<string>((resolve, reject) => pending.push({ key: dep, resolve, reject })), [dep]);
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
