// `memo`: a function component that renders again only when one of its props changed (compared with `===`, key by
// key), or when a context it reads changed. Preact itself has no memo; the page took compat's, and with it compat's
// hooks on every element of the page: a pass over each element's props that rewrites React's names (`onChange` on
// a text field as `input`, `onBlur` as `focusout`, camel-case SVG names), pixels added to numeric styles and a
// wrapper around every event. The page writes Preact's own names everywhere, so it needs none of that.
//
// The wrapper keeps the wrapped component as its child, as compat's does: the child's hooks and the contexts it
// reads stay its own, and a context's change still reaches the child when the wrapper's props hold still.

import { createElement, type Component, type FunctionComponent } from 'preact';

/** Whether two props objects differ: a value not `===`, or a key only the new props have. */
export function propsDiffer(was: object, next: object): boolean {
  const a = was as Record<string, unknown>;
  const b = next as Record<string, unknown>;
  for (const key in a) if (a[key] !== b[key]) return true;
  for (const key in b) if (!(key in a)) return true;
  return false;
}

export function memo<P extends object>(render: FunctionComponent<P>): FunctionComponent<P> {
  function shouldUpdate(this: Component<P>, next: P): boolean {
    return propsDiffer(this.props, next);
  }
  function Memo(this: Component<P>, props: P) {
    this.shouldComponentUpdate = shouldUpdate;
    return createElement(render, props);
  }
  return Memo as FunctionComponent<P>;
}
