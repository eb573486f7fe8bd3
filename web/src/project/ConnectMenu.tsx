// The shared tab's "connect to…" menu: a button that opens a list of the projects this one may join. Escape
// closes it before any other handler sees the key, and a click outside closes it too.

import { useEffect, useRef, useState } from 'preact/hooks';
import { projectColor } from '../app/colors';

export function ConnectMenu({
  label,
  options,
  onPick,
}: {
  label: string;
  options: Array<{ id: number; name: string }>;
  onPick: (id: number) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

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
    <div class="connect-menu" ref={box}>
      <button type="button" class="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
      </button>
      {open && (
        <div class="menu" role="menu" aria-label={label}>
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
    </div>
  );
}
