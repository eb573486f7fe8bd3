// Work that the first frame does not need waits for the frame after it: a page whose top is ready draws it
// first, then what lies far below. The inbox of a large store is the case: the merge suggestions sit under
// thousands of proposed ideas and were 513 of its 651 elements, all laid out before the first card showed.

import { useEffect, useState } from 'preact/hooks';

/** False until the frame after the one in which `ready` first held has been drawn; then true for good. */
export function useAfterPaint(ready: boolean): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    if (!ready || painted) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The frame callback runs before that frame is drawn; the task after it runs once it has been.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [ready, painted]);
  return painted;
}
