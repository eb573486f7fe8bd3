// The data loader every screen reads through: it runs the load on mount, on every change of the page's version
// and on every change of the extra dependencies. The answer of a superseded run (a newer run started, or the
// screen went away) is dropped. Data is kept while a new run is under way, so a screen shows its previous data
// until the new data arrives.
//
// A version change while a run is under way (the page refreshed again: five ideas accepted in two seconds) does
// not start a run beside it: one more run starts when it ends. Each refresh used to start its own run; on a large
// store five inbox runs of 4.6 MB each were then read and decoded one after the other, and the screen the user
// moved to waited seconds behind them. The answer of the run under way is dropped when the screen shows data
// already (a list whose accepted ideas left at once must not see them come back from a read made before), and
// shown when the screen has nothing yet: it is a moment older than the next one, and a screen opened on a large
// store while the change marker moved (the page's own accepts, a session's hooks) otherwise stayed blank for
// two full reads. A change of the dependencies (new arguments) starts its run at once, and the answer of a run
// for other arguments is always dropped.
//
// A run whose answer can no longer be shown (the screen went away, or its arguments changed) is dropped at once
// through the signal `load` is given: a long list's read (4.6 MB for the inbox of a large store) would otherwise
// still be brought into the page and parsed, and the screen the user opened waited behind it. A refresh does not
// drop the run under way: its answer may still stand in on a screen without data (above).
//
// A reload (a refresh while the screen shows data) waits for a pause in the user's keys and pointer
// (app/inputPause.ts); one superseded by a newer refresh meanwhile is never sent.
//
// `earlier` hands over an answer asked for before the screen existed, at an older version (app/prefetch.ts): it
// is shown if it comes before the screen's own first answer, as a superseded run's would be.
//
// A run starts as the screen is put in place (a layout effect), not after its loading frame was drawn (an
// effect): a screen switch from a large page drew and painted that frame first, and the read started 15 to 50 ms
// after the click instead of at once.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../shell/pageInterface';
import { useApp } from './context';
import { inputPause } from './inputPause';

export interface Loaded<T> {
  data: T | null;
  error: string | null;
}

/**
 * One run at a time, for a reader of the page's data that is asked again on every refresh: a run asked for while
 * others are under way waits until they end (only the last one asked waits), unless it must start `now`.
 */
export class RunQueue {
  private busy = 0;
  private waiting: (() => void) | null = null;

  /** Runs `run` now or after the runs under way; the answer cancels it if it has not started yet. */
  ask(run: () => Promise<unknown>, now = false): () => void {
    const start = () => {
      this.busy += 1;
      run().finally(() => {
        this.busy -= 1;
        const next = this.busy === 0 ? this.waiting : null;
        this.waiting = null;
        next?.();
      });
    };
    if (now || this.busy === 0) {
      this.waiting = null;
      start();
    } else this.waiting = start;
    return () => {
      if (this.waiting === start) this.waiting = null;
    };
  }
}

export function useDataLoader<T>(
  load: (signal: AbortSignal) => Promise<T>,
  deps: readonly unknown[] = [],
  earlier?: () => Promise<T> | null,
): Loaded<T> {
  const { version } = useApp();
  const [state, setState] = useState<Loaded<T>>({ data: null, error: null });
  const runs = useRef(new RunQueue());
  const lastDeps = useRef<readonly unknown[] | null>(null);
  // Counts the changes of the dependencies; a run's answer is only ever shown for the arguments it was asked with.
  const argsSerial = useRef(0);
  const mounted = useRef(true);
  const shows = useRef(false);
  shows.current = state.data !== null;
  // The runs under way, each with the switch that drops it.
  const underWay = useRef(new Set<AbortController>());
  const dropUnderWay = () => {
    for (const run of underWay.current) run.abort();
    underWay.current.clear();
  };
  // Until the screen has its first data: an answer of an older version is better than a blank screen.
  const firstOnly = (args: number, data: T) => {
    if (mounted.current && args === argsSerial.current)
      setState((previous) => (previous.data === null ? { data, error: null } : previous));
  };
  useLayoutEffect(() => {
    mounted.current = true;
    const handed = earlier?.();
    if (handed) handed.then((data) => firstOnly(0, data), () => {});
    return () => {
      mounted.current = false;
      dropUnderWay();
    };
  }, []);
  useLayoutEffect(() => {
    let current = true;
    const was = lastDeps.current;
    lastDeps.current = deps;
    const sameDeps = was !== null && was.length === deps.length && was.every((d, i) => Object.is(d, deps[i]));
    if (was !== null && !sameDeps) {
      argsSerial.current += 1;
      dropUnderWay();
    }
    const args = argsSerial.current;
    const read = () => {
      const run = new AbortController();
      underWay.current.add(run);
      return load(run.signal).then(
        (data) => {
          underWay.current.delete(run);
          if (current) setState({ data, error: null });
          else firstOnly(args, data);
        },
        (error) => {
          underWay.current.delete(run);
          if (current) setState((previous) => ({ data: previous.data, error: errorText(error) }));
        },
      );
    };
    const reload = sameDeps && shows.current;
    const cancel = runs.current.ask(() => {
      const pause = reload ? inputPause() : null;
      return pause ? pause.then(() => (current ? read() : undefined)) : read();
    }, !sameDeps);
    return () => {
      current = false;
      cancel();
    };
    // The load function is new on every render; the version and the listed dependencies decide when to run.
  }, [version, ...deps]);
  return state;
}
