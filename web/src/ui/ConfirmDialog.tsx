// A confirmation drawn over the whole page. Cancel has the focus first and Tab stays inside until it closes,
// when the focus goes back to what opened it; Escape closes it before any other handler sees the key; presses
// and clicks inside never reach the page below.

import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { useFocusTrap } from './focus';

export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  danger,
  busy,
  disabled,
  onConfirm,
  onCancel,
}: {
  title: ComponentChildren;
  body?: ComponentChildren;
  confirmLabel: ComponentChildren;
  danger?: boolean;
  busy?: boolean;
  disabled?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useLanguage();
  const titleId = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);

  useEffect(() => {
    cancel.current?.focus();
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onCancel();
    };
    // Capture on the window runs before every handler of the page.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onCancel]);

  const stop = (event: Event) => event.stopPropagation();
  return (
    <div class="dialog-layer" onPointerDown={stop} onMouseDown={stop} onClick={stop}>
      <div class="scrim" onClick={onCancel} />
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={box}>
        <h3 class="dialog-title" id={titleId}>
          {title}
        </h3>
        {body && <div class="dialog-body">{body}</div>}
        <div class="dialog-buttons">
          <button type="button" ref={cancel} class="button" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            class={danger ? 'button danger' : 'button primary'}
            disabled={busy || disabled}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
