// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { isEditableTarget, pageKeysBlocked } from './pageKeys';

afterEach(() => {
  document.body.innerHTML = '';
});

const key = (target: EventTarget | null, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
  key: 'a',
  target,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe('page keys', () => {
  it('leave fields, selects and editable text alone', () => {
    document.body.innerHTML =
      '<input id="i"><textarea id="t"></textarea><select id="s"></select><div contenteditable="true"><span id="e"></span></div><button id="b"></button>';
    for (const id of ['i', 't', 's', 'e']) expect(isEditableTarget(document.getElementById(id)), id).toBe(true);
    expect(isEditableTarget(document.getElementById('b'))).toBe(false);
    expect(pageKeysBlocked(key(document.getElementById('i')))).toBe(true);
    expect(pageKeysBlocked(key(document.getElementById('b')))).toBe(false);
  });

  it('are blocked with a modifier held', () => {
    for (const mod of ['ctrlKey', 'metaKey', 'altKey'] as const) {
      expect(pageKeysBlocked(key(document.body, { [mod]: true })), mod).toBe(true);
    }
  });

  it('never reach the page while a dialog is open, wherever the focus is', () => {
    expect(pageKeysBlocked(key(document.body))).toBe(false);
    document.body.innerHTML = '<div role="dialog"><button id="in"></button></div>';
    expect(pageKeysBlocked(key(document.getElementById('in')))).toBe(true);
    document.body.innerHTML = '<div role="dialog" aria-modal="true"></div><button id="out"></button>';
    expect(pageKeysBlocked(key(document.getElementById('out')))).toBe(true);
    expect(pageKeysBlocked(key(document.body))).toBe(true);
    document.body.innerHTML = '<div role="menu" data-modal=""></div>';
    expect(pageKeysBlocked(key(document.body))).toBe(true);
  });
});
