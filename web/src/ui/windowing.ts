// The arithmetic of a windowed list: which rows of a long list lie in (or near) the visible part of its
// scroller, how much blank space stands for the rows above and below them, and where to scroll so that one
// row comes into view. Rows differ in height: a row's height is its measured height once it has been drawn,
// else a guess, so the list is exact where the user has been and close enough elsewhere.

export interface WindowRange {
  /** First drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
  /** Blank space above the first drawn row, in px. */
  before: number;
  /** Blank space below the last drawn row, in px. */
  after: number;
}

/** The top of every row and, last, the total height: `count + 1` entries. */
export function rowTops(count: number, height: (index: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + Math.max(0, height(i));
  return tops;
}

/** The first row whose bottom lies below `y` (the row that holds `y`); `count` when `y` is past the end. */
export function rowAt(tops: ArrayLike<number>, y: number): number {
  const count = tops.length - 1;
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tops[mid + 1] <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The rows to draw for a view from `top` to `bottom` (px from the list's own top), with `overscan` px drawn
 * beyond either edge so a short scroll never shows blank space. At least one row is drawn when there are any.
 */
export function windowRange(tops: ArrayLike<number>, top: number, bottom: number, overscan: number): WindowRange {
  const count = tops.length - 1;
  const total = tops[count] ?? 0;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  let start = Math.min(rowAt(tops, Math.max(0, top - overscan)), count - 1);
  let end = rowAt(tops, Math.max(top, bottom) + overscan) + 1;
  end = Math.max(start + 1, Math.min(end, count));
  start = Math.max(0, start);
  return { start, end, before: tops[start], after: total - tops[end] };
}

/**
 * Where to scroll so the row from `rowTop` to `rowBottom` is in view at the nearest edge, keeping `margin` px
 * free above it (a sticky bar) and `marginBottom` below; null when it is in view already.
 */
export function revealTop(
  rowTop: number,
  rowBottom: number,
  scrollTop: number,
  viewHeight: number,
  margin = 0,
  marginBottom = 0,
): number | null {
  const viewTop = scrollTop + margin;
  const viewBottom = scrollTop + viewHeight - marginBottom;
  if (rowTop >= viewTop && rowBottom <= viewBottom) return null;
  // A row taller than the view shows its top.
  if (rowTop < viewTop || rowBottom - rowTop > viewBottom - viewTop) return Math.max(0, rowTop - margin);
  return Math.max(0, rowBottom - viewHeight + marginBottom);
}
