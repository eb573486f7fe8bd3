// Line icons on a 16 x 16 grid, drawn in the current text colour (stroke 1.5, round caps and joins) and hidden
// from assistive technology: every icon stands beside a text or inside a labelled button.

import type { ComponentChildren } from 'preact';

export type IconName =
  | 'search'
  | 'map'
  | 'review'
  | 'global'
  | 'settings'
  | 'check'
  | 'x'
  | 'arrow'
  | 'plus'
  | 'pin'
  | 'copy'
  | 'edit'
  | 'lock'
  | 'merge'
  | 'open'
  | 'link'
  | 'usage'
  | 'spark';

const SHAPES: Record<IconName, ComponentChildren> = {
  search: (
    <>
      <circle cx="7" cy="7" r="4.25" />
      <path d="M10.2 10.2 13.5 13.5" />
    </>
  ),
  map: (
    <>
      <circle cx="5" cy="5.5" r="2.25" />
      <circle cx="11.5" cy="10" r="2.25" />
      <circle cx="4.5" cy="12" r="1.25" />
      <path d="M6.9 6.8 9.6 8.7" />
    </>
  ),
  review: (
    <>
      <path d="M2.5 4.5h11M2.5 8h7M2.5 11.5h5" />
      <path d="m10.5 11.5 1.5 1.5 2.5-3" />
    </>
  ),
  global: (
    <>
      <circle cx="8" cy="8" r="5.75" />
      <path d="M2.25 8h11.5M8 2.25c1.8 1.6 2.6 3.5 2.6 5.75S9.8 12.15 8 13.75C6.2 12.15 5.4 10.25 5.4 8S6.2 3.85 8 2.25Z" />
    </>
  ),
  settings: (
    <>
      <path d="M2.5 4.5h6M11.5 4.5h2M2.5 11.5h2M7.5 11.5h6" />
      <circle cx="10" cy="4.5" r="1.5" />
      <circle cx="6" cy="11.5" r="1.5" />
    </>
  ),
  check: <path d="m3.25 8.5 3 3 6.5-7" />,
  x: <path d="m4 4 8 8M12 4l-8 8" />,
  arrow: <path d="M3 8h10M9 4l4 4-4 4" />,
  plus: <path d="M8 3v10M3 8h10" />,
  pin: (
    <>
      <path d="M6 2.5h4M6.75 2.5v4L4.5 9h7L9.25 6.5v-4" />
      <path d="M8 9v4.5" />
    </>
  ),
  copy: (
    <>
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.25A.75.75 0 0 0 9.75 2.5h-6.5a.75.75 0 0 0-.75.75v6.5c0 .41.34.75.75.75h.25" />
    </>
  ),
  edit: (
    <>
      <path d="M10.5 3 13 5.5 6 12.5H3.5V10Z" />
      <path d="m9 4.5 2.5 2.5" />
    </>
  ),
  lock: (
    <>
      <rect x="3.5" y="7" width="9" height="6.5" rx="1.5" />
      <path d="M5.5 7V5.25a2.5 2.5 0 0 1 5 0V7" />
    </>
  ),
  merge: (
    <>
      <path d="M4 2.5v3.25c0 1.5 1 2.5 2.5 3.25L8 9.75M12 2.5v3.25c0 1.5-1 2.5-2.5 3.25L8 9.75v3.75" />
    </>
  ),
  open: (
    <>
      <path d="M9 3h4v4M13 3 7.5 8.5" />
      <path d="M11 9.5v2.75c0 .7-.55 1.25-1.25 1.25h-6c-.7 0-1.25-.55-1.25-1.25v-6c0-.7.55-1.25 1.25-1.25H6.5" />
    </>
  ),
  link: (
    <>
      <path d="M7 9a2.5 2.5 0 0 0 3.5 0l2-2A2.5 2.5 0 0 0 9 3.5l-.75.75" />
      <path d="M9 7a2.5 2.5 0 0 0-3.5 0l-2 2A2.5 2.5 0 0 0 7 12.5l.75-.75" />
    </>
  ),
  usage: <path d="M3 13.5V9M6.5 13.5V5M10 13.5V7.5M13.5 13.5V3" />,
  spark: (
    <path d="M8 2.5c.4 2.6 1.9 4.1 4.5 4.5-2.6.4-4.1 1.9-4.5 4.5C7.6 8.9 6.1 7.4 3.5 7c2.6-.4 4.1-1.9 4.5-4.5ZM12.5 11l.5 1.5 1.5.5-1.5.5-.5 1.5-.5-1.5-1.5-.5 1.5-.5Z" />
  ),
};

export function Icon({ name, size = 16, class: className }: { name: IconName; size?: number; class?: string }) {
  return (
    <svg
      class={className ? `icon ${className}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {SHAPES[name]}
    </svg>
  );
}

/** The product's mark: a small stack of stones, 18 px in the sidebar and 36 px in the welcome card. */
export function BrandMark({ size = 18 }: { size?: number }) {
  return (
    <svg
      class="brand-mark"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M5 20.5h14c.9 0 1.5-.7 1.3-1.5-.5-2-2.6-3.2-8.3-3.2S4.2 17 3.7 19c-.2.8.4 1.5 1.3 1.5Z" />
      <path d="M7.5 15.9c-.3-1.9 1.6-3.4 4.5-3.4s4.8 1.5 4.5 3.4" />
      <path d="M9.3 12.6c-.4-1.6.8-2.9 2.7-2.9s3.1 1.3 2.7 2.9" />
      <path d="M10.6 9.7c-.2-1 .4-1.9 1.4-1.9s1.6.9 1.4 1.9" />
      <path d="M12 4.5v1.5" />
    </svg>
  );
}
