// Which keyboard and frame conventions the page follows. Only macOS gets the Mac ones (Meta shortcuts, "⌘"
// labels, a page-drawn title strip). Every other platform, this Linux program included, gets the Ctrl
// shortcuts, "Ctrl " labels and the system's own title bar, and its texts name a "computer" where the Mac
// texts say "Mac".

export interface NavigatorLike {
  platform?: string;
  userAgent?: string;
  userAgentData?: { platform?: string };
}

/** True on macOS. The platform field is asked first: some engines put "Macintosh" in every user agent. */
export function isMacPlatform(nav: NavigatorLike): boolean {
  const platform = nav.userAgentData?.platform || nav.platform || '';
  if (platform) return /^mac/i.test(platform);
  return /Macintosh|Mac OS X/.test(nav.userAgent ?? '');
}

export const isMac: boolean =
  typeof navigator !== 'undefined' && isMacPlatform(navigator as unknown as NavigatorLike);

/** The class put on the document element where the system draws the title bar (everywhere but macOS). */
export const SYSTEM_FRAME_CLASS = 'windows';

export interface KeyLike {
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** Whether the primary modifier is held: Meta on macOS, Ctrl elsewhere, and never together with Alt. */
export function primaryHeld(event: KeyLike, mac: boolean = isMac): boolean {
  if (event.altKey) return false;
  return mac ? event.metaKey : event.ctrlKey;
}

/** The label of a primary shortcut: "⌘K" on macOS, "Ctrl K" elsewhere. */
export function shortcutLabel(key: string, mac: boolean = isMac): string {
  return mac ? `⌘${key}` : `Ctrl ${key}`;
}
