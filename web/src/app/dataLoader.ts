// The data loader every screen reads through: it runs the load on mount, on every change of the page's version
// and on every change of the extra dependencies. The answer of a superseded run (a newer run started, or the
// screen went away) is dropped. Data is kept while a new run is under way, so a screen shows its previous data
// until the new data arrives.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../shell/pageInterface';
import { useApp } from './context';

export interface Loaded<T> {
  data: T | null;
  error: string | null;
}

export function useDataLoader<T>(load: () => Promise<T>, deps: readonly unknown[] = []): Loaded<T> {
  const { version } = useApp();
  const [state, setState] = useState<Loaded<T>>({ data: null, error: null });
  useEffect(() => {
    let current = true;
    load().then(
      (data) => {
        if (current) setState({ data, error: null });
      },
      (error) => {
        if (current) setState((previous) => ({ data: previous.data, error: errorText(error) }));
      },
    );
    return () => {
      current = false;
    };
    // The load function is new on every render; the version and the listed dependencies decide when to run.
  }, [version, ...deps]);
  return state;
}
