// A part of the page that is built once what it shows has arrived, or after a short wait if that is late. The
// frame at the start is the case: its first build and WebKit's first style, layout and paint of it took 100 to
// 170 ms in the window, and the overview's answer, already on its way (it is asked with the start-up flags and
// answered a few ms after them on small data), waited behind that paint and then had the frame built and
// painted again with its counts. Built once with them, the frame with its counts comes sooner; a late answer
// (a large store's overview) still gets the frame after the wait, its counts after it.

import { useLayoutEffect, useState } from 'preact/hooks';

/** How long a part waits for its data before it is built without it, ms: about what building it takes. */
export const SHORT_WAIT_MS = 100;

/**
 * Whether the part is due: `ready` holds and either `arrived` holds or `SHORT_WAIT_MS` have passed since `ready`
 * first held. Both only ever turn true, and so does the answer.
 */
export function useAwaitShortly(ready: boolean, arrived: boolean): boolean {
  const [waited, setWaited] = useState(false);
  const due = ready && (arrived || waited);
  // Counted from the render that made it ready, not from the paint after it as an effect would be.
  useLayoutEffect(() => {
    if (!ready || due) return;
    const timer = setTimeout(() => setWaited(true), SHORT_WAIT_MS);
    return () => clearTimeout(timer);
  }, [ready, due]);
  return due;
}
