// The table's small menus: a trigger (the "•••" icon or a labelled button) that opens a list of actions drawn
// over the page. An action may ask for one or more projects first, in a pick panel inside the same menu. The open
// menu is an overlay for the key router, drawn on the page's body; a press outside, a wheel turn or Escape closes it.
// From the keyboard: the open menu takes the focus on its first entry, the arrow keys move through it, Tab and
// Escape close it, and the focus goes back to the trigger whenever it closes.

import { createPortal } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { projectColor } from '../app/colors';
import { arrowStep, focusables } from '../ui/focus';
import { Icon } from '../ui/Icons';
import { menuPlacement } from './tableRows';

export interface PickOption {
  id: number;
  name: string;
  private?: boolean;
  note?: string;
}

export interface MenuItem {
  label: string;
  danger?: boolean;
  run?: () => void;
  pick?: { hint: string; multi?: boolean; options: PickOption[]; confirm: (ids: number[]) => void };
}

export interface RowMenuProps {
  label: string;
  items: MenuItem[];
  small?: boolean;
  /** When given, the trigger is a button with this text instead of the icon. */
  text?: string;
}

export function RowMenu({ label, items, small, text }: RowMenuProps) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const [picking, setPicking] = useState<MenuItem | null>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const atOnce = items.length === 1 && items[0].pick !== undefined;

  const close = () => {
    setOpen(false);
    setPicking(null);
    setChosen([]);
    setPlace(null);
  };

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
      trigger.current?.focus();
    };
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !trigger.current?.contains(target)) close();
    };
    const onWheel = () => close();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('wheel', onWheel, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('wheel', onWheel, true);
    };
  }, [open]);

  // Measured after each render of the open menu, since a pick panel changes its size.
  useLayoutEffect(() => {
    if (!open || !menu.current || !trigger.current) return;
    const box = trigger.current.getBoundingClientRect();
    const next = menuPlacement(
      box,
      { width: menu.current.offsetWidth, height: menu.current.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    if (!place || place.left !== next.left || place.top !== next.top) setPlace(next);
  });

  // Once placed (it is hidden until measured), the menu or its pick panel takes the focus on its first entry.
  const placed = place !== null;
  useEffect(() => {
    if (!open || !placed || !menu.current) return;
    const first = menu.current.querySelector<HTMLElement>(picking ? '[data-project]' : '[role="menuitem"]');
    (first ?? focusables(menu.current)[0])?.focus({ preventScroll: true });
  }, [open, placed, picking]);

  /** Closes the menu and gives the focus back to the trigger, before the chosen action runs. */
  const finish = () => {
    close();
    trigger.current?.focus({ preventScroll: true });
  };

  const onMenuKey = (event: KeyboardEvent) => {
    if (!menu.current) return;
    if (event.key === 'Tab') {
      event.preventDefault();
      finish();
      return;
    }
    const list = focusables(menu.current);
    const at = arrowStep(event.key, list.indexOf(document.activeElement as HTMLElement), list.length);
    if (at === null) return;
    event.preventDefault();
    list[at].focus({ preventScroll: true });
  };

  const toggle = (event: MouseEvent) => {
    event.stopPropagation();
    if (open) close();
    else {
      setOpen(true);
      if (atOnce) setPicking(items[0]);
    }
  };

  const choose = (item: MenuItem) => {
    if (item.pick) {
      setPicking(item);
      setChosen([]);
      return;
    }
    finish();
    item.run?.();
  };

  const pickPanel = (item: MenuItem) => {
    const pick = item.pick!;
    return (
      <div class="row-menu-pick">
        {atOnce ? (
          <div class="row-menu-title">{item.label}</div>
        ) : (
          <button
            type="button"
            class="menu-item row-menu-back"
            onClick={() => setPicking(null)}
          >
            <span class="row-menu-back-icon">
              <Icon name="arrow" size={12} />
            </span>
            {item.label}
          </button>
        )}
        <div class="row-menu-hint">{pick.hint}</div>
        {pick.options.map((option) => {
          const on = chosen.includes(option.id);
          return (
            <button
              type="button"
              role={pick.multi ? 'menuitemcheckbox' : 'menuitem'}
              aria-checked={pick.multi ? on : undefined}
              class={on ? 'menu-item chosen' : 'menu-item'}
              key={option.id}
              data-project={option.id}
              onClick={() => {
                if (pick.multi) setChosen(on ? chosen.filter((id) => id !== option.id) : [...chosen, option.id]);
                else {
                  finish();
                  pick.confirm([option.id]);
                }
              }}
            >
              <span class="dot" style={{ background: projectColor(option.id) }} />
              {option.private && <Icon name="lock" size={12} />}
              <span class="row-menu-name">{option.name}</span>
              {option.note && <span class="row-menu-note">{option.note}</span>}
              {pick.multi && on && <Icon name="check" size={12} />}
            </button>
          );
        })}
        {pick.multi && (
          <button
            type="button"
            class="button small primary row-menu-confirm"
            disabled={chosen.length === 0}
            onClick={() => {
              const ids = chosen;
              finish();
              pick.confirm(ids);
            }}
          >
            {t('share.confirm', { n: chosen.length })}
          </button>
        )}
      </div>
    );
  };

  return (
    <>
      <button
        type="button"
        ref={trigger}
        class={text ? 'button small' : small ? 'icon-button small row-menu-trigger' : 'icon-button row-menu-trigger'}
        aria-label={text ? undefined : label}
        title={text ? undefined : label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        {text ?? '•••'}
      </button>
      {open &&
        createPortal(
        <div
          ref={menu}
          class="menu row-menu"
          role="menu"
          data-modal=""
          aria-label={label}
          onKeyDown={onMenuKey}
          style={{ position: 'fixed', margin: 0, left: `${place?.left ?? 0}px`, top: `${place?.top ?? 0}px`, visibility: place ? 'visible' : 'hidden' }}
        >
          {picking
            ? pickPanel(picking)
            : items.map((item) => (
                <button type="button" role="menuitem" class={item.danger ? 'menu-item danger' : 'menu-item'} key={item.label} onClick={() => choose(item)}>
                  {item.label}
                  {item.pick && <Icon name="arrow" size={12} />}
                </button>
              ))}
        </div>,
        // Drawn on the page itself: a moved or clipped ancestor (the bulk toolbar) would shift or cut it.
        document.body,
      )}
    </>
  );
}
