// The checks every page-level key handler shares. Keys belong to the topmost layer: a dialog or the idea
// drawer (marked `aria-modal`) or a menu (marked `data-modal`: a menu cannot be modal for assistive technology)
// takes every key while it is open, so a letter pressed over it never reaches the list behind it, whatever
// element holds the focus (the body, after a click on a scrim). Fields keep their letters: typing "a" in a
// search box never accepts an idea.

export interface KeyEventLike {
  key: string;
  target: EventTarget | null;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** The marker every overlay that takes the keys carries. */
export const MODAL_SELECTOR = '[aria-modal="true"], [data-modal]';

/** A text field, a select, or anything editable: keys typed there are text, not commands. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  const tag = element.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return element.isContentEditable === true || element.closest('[contenteditable="true"]') !== null;
}

/** Whether an overlay that takes the keys is open in the document. */
export function modalOpen(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): boolean {
  return doc !== undefined && doc.querySelector(MODAL_SELECTOR) !== null;
}

/**
 * Whether a list's own keys (J, K, A, D…) must leave this key alone: typed in a field, inside or under a
 * dialog, or with Meta, Ctrl or Alt held.
 */
export function pageKeysBlocked(event: KeyEventLike, doc?: Document): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey) return true;
  if (isEditableTarget(event.target)) return true;
  const target = event.target as Element | null;
  if (target && typeof target.closest === 'function' && target.closest('[role="dialog"]')) return true;
  return modalOpen(doc);
}
