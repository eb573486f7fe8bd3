// Listening to one of the program's events while a component is shown. A shell that cannot listen leaves the
// component without the event; nothing else depends on it.

import { useEffect, useRef } from 'preact/hooks';
import { pageInterface } from '../shell/pageInterface';

export function useEvent(name: string, callback: (payload: unknown) => void): void {
  // The latest callback runs, without listening again on every render.
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    try {
      return pageInterface().listen(name, (payload) => latest.current(payload));
    } catch {
      return undefined;
    }
  }, [name]);
}
