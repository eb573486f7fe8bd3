// Switch and Choice: the two input widgets of the settings, the onboarding and the tour.

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { arrowStep } from './focus';

export function Switch({
  on,
  onChange,
  label,
  disabled,
}: {
  on: boolean;
  onChange: (value: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      class={on ? 'switch on' : 'switch'}
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
    >
      <span class="switch-knob" />
    </button>
  );
}

export interface ChoiceOption<T extends string | boolean> {
  value: T;
  title: ComponentChildren;
  hint?: ComponentChildren;
}

/**
 * A radio group: Tab reaches only the chosen option (the first when none is), the arrow keys move to the next or
 * previous option and choose it, as radio buttons do.
 */
export function Choice<T extends string | boolean>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: ChoiceOption<T>[];
  onChange: (value: T) => void;
  label?: string;
}) {
  const group = useRef<HTMLDivElement>(null);
  const chosen = options.findIndex((option) => option.value === value);
  const onKeyDown = (event: KeyboardEvent) => {
    const at = arrowStep(event.key, chosen, options.length, true);
    if (at === null) return;
    event.preventDefault();
    onChange(options[at].value);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[at]?.focus();
  };
  return (
    <div class="choice" role="radiogroup" aria-label={label} ref={group} onKeyDown={onKeyDown}>
      {options.map((option, i) => (
        <button
          type="button"
          role="radio"
          key={String(option.value)}
          aria-checked={option.value === value}
          tabIndex={i === (chosen < 0 ? 0 : chosen) ? 0 : -1}
          class={option.value === value ? 'choice-option chosen' : 'choice-option'}
          onClick={() => onChange(option.value)}
        >
          <span class="choice-title">
            <span class="choice-mark" aria-hidden="true" />
            {option.title}
          </span>
          {option.hint && <span class="choice-hint">{option.hint}</span>}
        </button>
      ))}
    </div>
  );
}
