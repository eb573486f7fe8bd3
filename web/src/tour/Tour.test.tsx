// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { Settings } from '../shell/records';
import { mount, type Mounted } from '../testing/screenHarness';
import { ModeSwitch } from './ModeSwitch';
import { Tour } from './Tour';

const settings: Settings = { briefing_chars: 3000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null };

let page: Mounted;
afterEach(() => page?.unmount());

const key = (key: string, target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(event));
  return event;
};

describe('Tour keys', () => {
  it('moves with the arrows, closes on Escape before any other handler and leaves fields alone', async () => {
    const got = { map: 0, closed: 0, chats: [] as Array<string | null> };
    page = await mount(
      <Tour onShowMap={() => got.map++} onChat={(id) => got.chats.push(id)} onClose={() => got.closed++} />,
      { get_settings: () => settings },
    );
    const step = () => page.$('.tour')?.getAttribute('data-step');
    expect(step()).toBe('welcome');
    // The welcome step is a map step and the map is not shown.
    expect(got.map).toBe(1);
    expect(key('ArrowRight').defaultPrevented).toBe(true);
    expect(step()).toBe('projects');
    key('ArrowLeft');
    expect(step()).toBe('welcome');
    key('ArrowLeft');
    expect(step()).toBe('welcome');

    const field = document.createElement('input');
    document.body.append(field);
    expect(key('Escape', field).defaultPrevented).toBe(false);
    expect(got.closed).toBe(0);

    let seenByOthers = 0;
    const other = () => seenByOthers++;
    window.addEventListener('keydown', other);
    key('Escape');
    window.removeEventListener('keydown', other);
    field.remove();
    expect(got.closed).toBe(1);
    expect(seenByOthers).toBe(0);
  });

  it('finishes with ArrowRight on the last step', async () => {
    let closed = 0;
    page = await mount(<Tour onShowMap={() => {}} onChat={() => {}} onClose={() => closed++} />, { get_settings: () => settings });
    for (let i = 0; i < 12; i++) key('ArrowRight');
    expect(page.$('.tour')?.getAttribute('data-step')).toBe('done');
    expect(page.text('.tour-count span')).toBe('13 of 13');
    expect(page.$('[data-action="skip"]')).toBeNull();
    expect(page.text('[data-action="next"]')).toBe('Finish');
    expect(closed).toBe(0);
    key('ArrowRight');
    expect(closed).toBe(1);
  });
});

describe('Tour focus', () => {
  it('gives the focus back to the element that had it when the tour opened', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    let closed = 0;
    page = await mount(<Tour onShowMap={() => {}} onChat={() => {}} onClose={() => closed++} />, { get_settings: () => settings });
    await page.settle(() => document.activeElement?.getAttribute('data-action') === 'next');
    expect(document.activeElement?.getAttribute('data-action')).toBe('next');
    await page.click('[data-action="skip"]');
    expect(closed).toBe(1);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe('ModeSwitch', () => {
  it('shows a choice at once and puts the earlier one back when the save fails', async () => {
    let fail = true;
    page = await mount(<ModeSwitch />, {
      get_settings: () => settings,
      save_settings: (args) => (fail ? Promise.reject('disk full') : args.settings),
    });
    const chosen = () => page.text('[aria-checked="true"]');
    expect(chosen()).toBe('Automatically');
    act(() => page.$$('[role=radio]')[1].click());
    expect(chosen()).toBe('Only when I ask');
    await page.flush();
    expect(chosen()).toBe('Automatically');
    fail = false;
    await page.click('[role=radio]:nth-child(2)');
    expect(chosen()).toBe('Only when I ask');
    expect(page.shell.calls.filter((c) => c.name === 'save_settings').at(-1)?.args).toEqual({
      settings: { ...settings, auto_ideas: false },
    });
    expect(page.toasts).toEqual([]);
    expect(page.refreshes()).toBe(0);
    expect(page.shell.count('get_settings')).toBe(1);
  });

  it('shows nothing when the settings cannot be read', async () => {
    page = await mount(<ModeSwitch />, {});
    expect(page.$('[role=radio]')).toBeNull();
  });
});

describe('Tour waiting for the map', () => {
  it('counts the wait for a missing target from when the map has its data', async () => {
    // The tour said "Nothing to show here yet" while the map was still loading its projects.
    const map = document.createElement('section');
    map.setAttribute('data-screen', 'map');
    map.innerHTML = '<div aria-busy="true"></div>';
    document.body.append(map);
    try {
      page = await mount(<Tour onShowMap={() => {}} onChat={() => {}} onClose={() => {}} />, { get_settings: () => settings });
      key('ArrowRight');
      expect(page.$('.tour')?.getAttribute('data-step')).toBe('projects');
      await act(() => new Promise((resolve) => setTimeout(resolve, 1300)));
      expect(page.$('.tour-empty')).toBeNull();
      map.innerHTML = '';
      await act(() => new Promise((resolve) => setTimeout(resolve, 1300)));
      expect(page.text('.tour-empty')).toBe('Nothing to show here yet. It appears as you use Claude Code.');
    } finally {
      map.remove();
    }
  });
});
