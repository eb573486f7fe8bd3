// Keyboard focus for the page's overlays: which elements take the focus, where an arrow key moves it inside a
// list (a menu, a choice), and the trap that keeps Tab inside an open dialog or drawer and gives the focus back
// to what opened it. Overlays stack (a confirmation over the drawer): only the top one traps.

import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The elements of root that Tab reaches, in document order; hidden ones are left out. */
export function focusables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

/**
 * The index an arrow key moves to in a list of count entries, wrapping at both ends; Home and End go to the
 * first and last. Null for any other key. `horizontal` lets Left and Right move as well (choices, tabs).
 */
export function arrowStep(key: string, index: number, count: number, horizontal = false): number | null {
  if (count <= 0) return null;
  const next = key === 'ArrowDown' || (horizontal && key === 'ArrowRight');
  const previous = key === 'ArrowUp' || (horizontal && key === 'ArrowLeft');
  if (next) return index < 0 ? 0 : (index + 1) % count;
  if (previous) return index < 0 ? count - 1 : (index - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/**
 * Where Tab goes inside a trap: the first element after the last, the last before the first, and into the trap
 * when the focus has left it. Null when the browser's own move stays inside.
 */
export function tabTarget(count: number, current: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (current < 0) return backwards ? count - 1 : 0;
  if (!backwards && current === count - 1) return 0;
  if (backwards && current === 0) return count - 1;
  return null;
}

const traps: HTMLElement[] = [];

/**
 * While mounted, Tab and Shift+Tab cycle through root's controls and never reach the page behind. On unmount the
 * focus goes back to the element that had it when the overlay opened, when that element is still in the page
 * and the focus was not taken by something else meanwhile.
 */
export function useFocusTrap(root: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    traps.push(element);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || traps[traps.length - 1] !== element) return;
      const list = focusables(element);
      const at = list.indexOf(document.activeElement as HTMLElement);
      const target = tabTarget(list.length, at, event.shiftKey);
      if (list.length === 0) {
        event.preventDefault();
        element.focus({ preventScroll: true });
      } else if (target !== null) {
        event.preventDefault();
        list[target].focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      traps.splice(traps.indexOf(element), 1);
      const active = document.activeElement;
      const lost = !active || active === document.body || element.contains(active) || !active.isConnected;
      if (lost && opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, []);
}
