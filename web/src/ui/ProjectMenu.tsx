// A button that opens a menu of projects (colour dot and name) to pick one. The open menu is marked as an
// overlay, so the page's own keys wait while it is open; it takes Escape before any other handler sees the key,
// and a press anywhere outside it closes it.

import { useEffect, useRef, useState } from 'preact/hooks';
import { projectColor } from '../app/colors';

export interface ProjectMenuProps {
  label: string;
  options: Array<{ id: number; name: string }>;
  onPick: (id: number) => void;
  /** The wrapper's class, which places the menu. */
  class: string;
  buttonClass?: string;
}

export function ProjectMenu({ label, options, onPick, class: wrapper, buttonClass = 'button' }: ProjectMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      setOpen(false);
    };
    const onPointer = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    (box.current?.querySelector('[role=menuitem]') as HTMLElement | null)?.focus();
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, [open]);

  return (
    <span class={wrapper} ref={box}>
      <button type="button" class={buttonClass} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
      </button>
      {open && (
        <div class="menu" role="menu" data-modal="" aria-label={label}>
          {options.map((option) => (
            <button
              type="button"
              role="menuitem"
              class="menu-item"
              key={option.id}
              onClick={() => {
                setOpen(false);
                onPick(option.id);
              }}
            >
              <span class="dot" style={{ background: projectColor(option.id) }} />
              {option.name}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}
