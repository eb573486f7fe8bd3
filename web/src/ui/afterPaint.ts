// Work that the first frame does not need waits for the frame after it: a page whose top is ready draws it
// first, then what lies far below. The inbox of a large store is the case: the merge suggestions sit under
// thousands of proposed ideas and were 513 of its 651 elements, all laid out before the first card showed.

import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { pageInterface } from '../shell/pageInterface';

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

/** How long the screen waits for the window's word that it drew the page before it is built anyway, ms. */
export const DRAW_WAIT_MS = 1000;

/**
 * False until the window has drawn the page of the render in which `ready` first held; then true for good. In the
 * desktop window that is the program's own draw (the page interface's afterDraw), or DRAW_WAIT_MS if no word
 * comes (a window that is never shown draws nothing). Where the shell cannot tell (the test bridge), as
 * useAfterPaint.
 *
 * In WebKitGTK the task after an animation frame can come before the program has drawn that frame, and work
 * started there held the draw: the map's first work on an answer that came early delayed the frame with the
 * counts by some 100 ms (bench/README.md, "The overview read ahead, taken back").
 */
export function useAfterDraw(ready: boolean): boolean {
  const [shell] = useState(pageInterface);
  const told = shell.afterDraw !== undefined;
  const painted = useAfterPaint(ready && !told);
  const [drawn, setDrawn] = useState(false);
  // Asked as the render commits, before WebKit paints it. Asked from an effect, after the paint, the draw could
  // come before the window heard of the wish, and nothing else might be drawn for a long time.
  useLayoutEffect(() => {
    if (!ready || drawn || !shell.afterDraw) return;
    const timer = setTimeout(() => setDrawn(true), DRAW_WAIT_MS);
    const stop = shell.afterDraw(() => setDrawn(true));
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [ready, drawn, shell]);
  return told ? drawn : painted;
}
