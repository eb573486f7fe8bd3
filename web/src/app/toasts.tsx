// Toasts: one at a time. A new toast replaces the shown one and restarts the timer. Plain toasts stay 2200 ms;
// errors and toasts that offer an action (Undo) stay 6500 ms. The action button hides the toast, then runs.

import { useEffect } from 'preact/hooks';
import type { ToastAction } from './context';

export const TOAST_MS = 2200;
export const LONG_TOAST_MS = 6500;

export interface Toast {
  /** Grows with every toast, so showing the same text again restarts the timer. */
  serial: number;
  message: string;
  error: boolean;
  action?: ToastAction;
}

export function toastDuration(toast: Pick<Toast, 'error' | 'action'>): number {
  return toast.error || toast.action ? LONG_TOAST_MS : TOAST_MS;
}

export function ToastHost({ toast, onHide }: { toast: Toast | null; onHide: () => void }) {
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(onHide, toastDuration(toast));
    return () => clearTimeout(timer);
  }, [toast?.serial]);

  if (!toast) return null;
  const action = toast.action;
  return (
    <div class={toast.error ? 'toast toast-error' : 'toast'} role="status" key={toast.serial}>
      <span class={toast.error ? 'toast-text selectable' : 'toast-text'}>{toast.message}</span>
      {action && (
        <button
          type="button"
          class="toast-action"
          onClick={() => {
            onHide();
            action.run();
          }}
        >
          {action.label}
        </button>
      )}
    </div>
  );
}
