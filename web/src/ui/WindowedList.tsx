// A long list that draws only the rows in and near the visible part of its scroller (the nearest scrolling
// ancestor), with blank space standing for the rest, so a list of 50,000 ideas costs what 30 cost. The caller
// keeps the whole list and its keyboard order; `reveal` brings any row into view (drawing it first), so keys
// walk every row, not only the drawn ones. Heights are measured as rows are drawn and kept by row key; when a
// row above the view turns out taller or shorter than its guess, the scroll position moves with it so the
// rows on screen stay put.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useAfterPaint } from './afterPaint';
import { revealTop, rowTops, windowRange } from './windowing';

export interface WindowedListProps {
  count: number;
  /**
   * A key per row, stable across data changes (it keeps the row's measured height). The keys are read again
   * whenever `count` or this function changes: a new function for new rows.
   */
  rowKey: (index: number) => string;
  /** A guess at a row's height in px, used until the row has been drawn; read again as `rowKey` is. */
  estimate: (index: number) => number;
  renderRow: (index: number) => ComponentChildren;
  /** Brings this row into view at the nearest edge whenever `seq` changes. */
  reveal?: { index: number; seq: number } | null;
  /** Room kept free at the top of the scroller when revealing (a sticky bar above the rows). */
  revealMargin?: number;
  /** Drawn beyond either edge of the view, in px. */
  overscan?: number;
  class?: string;
}

interface View {
  top: number;
  height: number;
}

function scrollerOf(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** The scroller's view in px from the list's own top; a scroller without layout (a test DOM) sees a window. */
function viewOf(list: HTMLElement, scroller: HTMLElement): View {
  const height = scroller.clientHeight || window.innerHeight || 800;
  const offset = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  return { top: -offset, height };
}

export function WindowedList({
  count,
  rowKey,
  estimate,
  renderRow,
  reveal,
  revealMargin = 0,
  overscan = 600,
  class: className,
}: WindowedListProps) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const measured = useRef(new Map<string, number>());
  const [view, setView] = useState<View>({ top: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight || 800 });
  const [measures, setMeasures] = useState(0);
  const pendingReveal = useRef<number | null>(null);
  const revealedSeq = useRef<number | null>(null);

  // Every row's key, guess and top, made again only when the rows or a measured height change: the list's own
  // renders (the first measure, the rows beyond the view after the first frame, a scroll) reuse them, and on a
  // large inbox each walk over its thousands of rows cost a few milliseconds before its first frame.
  const keys = useMemo(() => {
    const out: string[] = [];
    for (let i = 0; i < count; i++) out.push(rowKey(i));
    return out;
  }, [count, rowKey]);
  const guesses = useMemo(() => {
    const out = new Float64Array(count);
    for (let i = 0; i < count; i++) out[i] = estimate(i);
    return out;
  }, [count, estimate]);
  const height = (i: number) => measured.current.get(keys[i]) ?? guesses[i];
  const tops = useMemo(() => rowTops(count, height), [keys, guesses, measures]);
  // Until the first rows have been painted only those in view are drawn: the rows beyond its edges are there for a
  // scroll, which cannot come before that frame, and on a large table they were half of its elements, created and
  // laid out before anything showed.
  const painted = useAfterPaint(count > 0);
  const range = windowRange(tops, view.top, view.top + view.height, painted ? overscan : 0);

  // Follow the scroller: its scrolling and its size.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const box = scrollerOf(element);
    scroller.current = box;
    const update = () => {
      const next = viewOf(element, box);
      setView((was) => (Math.abs(was.top - next.top) < 1 && was.height === next.height ? was : next));
    };
    update();
    const target: EventTarget = box === document.scrollingElement ? window : box;
    target.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(box);
    return () => {
      target.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, []);

  // Ask for a row to be revealed: scroll to its estimated place, so it is drawn, then to its real one.
  if (reveal && reveal.seq !== revealedSeq.current) {
    revealedSeq.current = reveal.seq;
    pendingReveal.current = reveal.index;
  }

  // Measure the drawn rows; keep what is on screen still when rows above it change height; finish a reveal.
  useLayoutEffect(() => {
    const element = list.current;
    const box = scroller.current;
    if (!element || !box) return;
    let changed = false;
    let shiftAbove = 0;
    const viewTop = viewOf(element, box).top;
    for (const child of element.children) {
      const index = Number((child as HTMLElement).dataset.row);
      if (!Number.isInteger(index) || index >= count) continue;
      const h = (child as HTMLElement).getBoundingClientRect().height;
      // No layout (a test DOM) measures nothing; the guess stands.
      if (h <= 0) continue;
      const was = height(index);
      if (Math.abs(was - h) < 0.5) continue;
      measured.current.set(keys[index], h);
      changed = true;
      if (tops[index] + was <= viewTop) shiftAbove += h - was;
    }
    if (shiftAbove !== 0 && box.scrollTop > 0) box.scrollTop += shiftAbove;

    const wanted = pendingReveal.current;
    if (wanted !== null && wanted < count) {
      const drawn = element.querySelector<HTMLElement>(`:scope > [data-row="${wanted}"]`);
      const current = viewOf(element, box);
      if (drawn && !changed) {
        pendingReveal.current = null;
        const rowTop = drawn.getBoundingClientRect().top - element.getBoundingClientRect().top;
        const next = revealTop(rowTop, rowTop + drawn.getBoundingClientRect().height, current.top, current.height, revealMargin, 8);
        if (next !== null) box.scrollTop += next - current.top;
      } else if (!drawn) {
        const next = revealTop(tops[wanted], tops[wanted + 1], current.top, current.height, revealMargin, 8);
        if (next !== null) box.scrollTop += next - current.top;
        const moved = viewOf(element, box);
        // A scroller that cannot move there (no layout) ends the reveal instead of trying again.
        if (Math.abs(moved.top - view.top) < 1 && moved.height === view.height) pendingReveal.current = null;
        else setView(moved);
      }
    } else if (wanted !== null) {
      pendingReveal.current = null;
    }
    if (changed) setMeasures((n) => n + 1);
  });

  const rows: ComponentChildren[] = [];
  for (let i = range.start; i < range.end; i++) {
    rows.push(
      <div key={keys[i]} class="windowed-row" data-row={i}>
        {renderRow(i)}
      </div>,
    );
  }
  return (
    <div class={className ? `windowed-list ${className}` : 'windowed-list'} ref={list}>
      <div class="windowed-space" style={{ height: `${range.before}px` }} aria-hidden="true" />
      {rows}
      <div class="windowed-space" style={{ height: `${range.after}px` }} aria-hidden="true" />
    </div>
  );
}
