// Switch and Choice: the two input widgets of the settings, the onboarding and the tour.

import type { ComponentChildren } from 'preact';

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
  return (
    <div class="choice" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <button
          type="button"
          role="radio"
          key={String(option.value)}
          aria-checked={option.value === value}
          class={option.value === value ? 'choice-option chosen' : 'choice-option'}
          onClick={() => onChange(option.value)}
        >
          <span class="choice-title">{option.title}</span>
          {option.hint && <span class="choice-hint">{option.hint}</span>}
        </button>
      ))}
    </div>
  );
}
