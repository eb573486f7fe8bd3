import { describe, expect, it } from 'vitest';
import { isMacPlatform, primaryHeld, shortcutLabel } from './platform';
import { frameShortcut } from '../app/keys';

describe('platform', () => {
  const cases: Array<[name: string, nav: Parameters<typeof isMacPlatform>[0], mac: boolean]> = [
    ['macOS platform', { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, true],
    ['client hints on macOS', { userAgentData: { platform: 'macOS' }, platform: '' }, true],
    ['Linux, even with a Mac-like user agent', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)' }, false],
    ['WebKitGTK on Linux', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, false],
    ['Windows', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, false],
    ['no platform, Mac user agent', { platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)' }, true],
  ];
  for (const [name, nav, mac] of cases) {
    it(name, () => expect(isMacPlatform(nav)).toBe(mac));
  }
});

describe('primary shortcuts', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }>) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  const cases: Array<[name: string, mac: boolean, event: ReturnType<typeof key>, want: 'search' | null]> = [
    ['Ctrl+K elsewhere', false, key('k', { ctrlKey: true }), 'search'],
    ['Ctrl+Shift+K reads the capital', false, key('K', { ctrlKey: true }), 'search'],
    ['Ctrl+K with Alt does nothing', false, key('k', { ctrlKey: true, altKey: true }), null],
    ['Meta+K elsewhere does nothing', false, key('k', { metaKey: true }), null],
    ['Meta+K on a Mac', true, key('k', { metaKey: true }), 'search'],
    ['Ctrl+K on a Mac does nothing', true, key('k', { ctrlKey: true }), null],
    ['Ctrl+J is not the frame shortcut', false, key('j', { ctrlKey: true }), null],
    ['a bare K does nothing', false, key('k', {}), null],
  ];
  for (const [name, mac, event, want] of cases) {
    it(name, () => expect(frameShortcut(event, mac)).toBe(want));
  }

  it('labels shortcuts per platform', () => {
    expect(shortcutLabel('K', true)).toBe('⌘K');
    expect(shortcutLabel('K', false)).toBe('Ctrl K');
    expect(primaryHeld({ ctrlKey: true, metaKey: true, altKey: false }, false)).toBe(true);
  });
});
