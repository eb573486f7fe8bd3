// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, type Handler } from '../testing/fakeShell';
import { memoryRecord } from '../testing/records';
import { isMac } from '../shell/platform';
import type { IdeasPageProps, SettingsPageProps, TourProps } from './screens';
import { useApp } from './context';

// The screens stand in as probes that show what the frame handed them.
vi.mock('./screens', async (original) => ({
  ...(await original<typeof import('./screens')>()),
  SettingsPage: ({ onLanguage }: SettingsPageProps) => (
    <section data-screen="settings">
      <button id="to-en" onClick={() => onLanguage('en')} />
      <button id="to-auto" onClick={() => onLanguage('auto')} />
    </section>
  ),
  IdeasPage: ({ searchFocus }: IdeasPageProps) => <section data-screen="ideas" data-focus={searchFocus} />,
  Onboarding: () => <section data-screen="onboarding" />,
  Tour: ({ onClose }: TourProps) => <button id="tour" onClick={onClose} />,
  MapPage: () => {
    const { openProject } = useApp();
    return (
      <section data-screen="map">
        <button id="open-4" onClick={() => openProject(4)} />
        <button id="open-9" onClick={() => openProject(9)} />
      </section>
    );
  },
}));

const { App } = await import('./App');
const { sendStartupReads, START_READS, TABLE_IDEAS } = await import('./startup');
const { dropPrefetched } = await import('./prefetch');
const { SHORT_WAIT_MS } = await import('../ui/awaitShortly');

const settings = (language: string) => ({
  briefing_chars: 6000,
  language,
  auto_ideas: true,
  catch_up_ideas: false,
  ideas_since: null,
});

const overview = {
  projects: [{ id: 4, root: '/p', name: 'web', private: false, topics: [], memories: 3, new_memories: 2, last_seen_at: null }],
  inbox: 5,
  suggestions: 0,
  memories: 3,
  global: 1,
  sessions_7d: 0,
  cross_project_uses_7d: 0,
};

function shell(overrides: Record<string, Handler> = {}) {
  return new FakeShell({
    get_settings: () => settings('auto'),
    onboarding_done: () => true,
    tour_done: () => true,
    integration_status: () => {
      throw 'claude not found';
    },
    update_status: () => ({ current: '0.6.10', ready: null, location: 'ok' }),
    overview: () => overview,
    change_marker: () => 1,
    finish_tour: () => null,
    ...overrides,
  });
}

let root: HTMLElement;
let fake: FakeShell;

// Lets the answers already given settle: promises only, no timers or frames.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function flush() {
  await settle();
  // The screen comes in the frame after the one that draws the frame: the animation frame, then the task after it.
  await act(async () => {
    await new Promise((done) => setImmediate(done));
    vi.advanceTimersByTime(0);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

// Renders the page on `s`; `before` runs once the shell and the root are in place, before the first render.
function mount(s: FakeShell, before?: () => void) {
  fake = s;
  window.__cairnstone = s;
  root = document.createElement('div');
  document.body.append(root);
  before?.();
  act(() => render(<App />, root));
}

async function start(s: FakeShell) {
  mount(s);
  await flush();
}

const $ = (selector: string) => root.querySelector(selector) as HTMLElement | null;
const navText = (view: string) => $(`[data-tour="nav-${view}"] .nav-label`)?.textContent;
const click = async (selector: string) => {
  act(() => $(selector)!.click());
  await flush();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__cairnstone;
  vi.useRealTimers();
});

describe('start-up', () => {
  it('draws nothing until the start-up reads have settled', async () => {
    let answer: (v: unknown) => void = () => {};
    mount(shell({ onboarding_done: () => new Promise((resolve) => (answer = resolve)) }));
    await flush();
    expect($('.frame')).toBeNull();
    answer(true);
    await flush();
    expect($('.frame')).not.toBeNull();
  });

  it('draws the frame with its counts first and the screen in the frame after it', async () => {
    mount(shell());
    await settle();
    expect($('[data-tour="nav-inbox"] .badge')!.textContent).toBe('5');
    expect($('.main')!.childElementCount).toBe(0);
    await flush();
    expect($('[data-screen="map"]')).not.toBeNull();
  });

  // The frame is built once with its counts when the overview comes soon after the start-up flags; a late or failed
  // overview gets the frame after a short wait, without them, as before.
  const overviewTimings: { name: string; overview: () => Promise<unknown> | unknown; countsAtOnce: boolean }[] = [
    {
      name: 'answered just after the flags',
      overview: () => new Promise((resolve) => setTimeout(() => resolve(overview), 10)),
      countsAtOnce: true,
    },
    { name: 'still on its way', overview: () => new Promise(() => {}), countsAtOnce: false },
    { name: 'failed', overview: () => { throw 'database is locked'; }, countsAtOnce: false },
  ];
  for (const c of overviewTimings) {
    it(`builds the frame ${c.countsAtOnce ? 'once, with its counts' : 'after a short wait'} when the overview is ${c.name}`, async () => {
      const sidebars: (string | null)[] = [];
      mount(shell({ overview: c.overview }), () =>
        new MutationObserver(() => {
          if ($('.sidebar')) sidebars.push($('[data-tour="nav-inbox"] .badge')?.textContent ?? null);
        }).observe(root, { subtree: true, childList: true, characterData: true }),
      );
      await settle();
      if (c.countsAtOnce) {
        await act(async () => void vi.advanceTimersByTime(10));
        expect($('[data-tour="nav-inbox"] .badge')!.textContent).toBe('5');
        expect(sidebars).not.toContain(null);
        return;
      }
      expect($('.frame')).toBeNull();
      await act(async () => void vi.advanceTimersByTime(SHORT_WAIT_MS - 1));
      expect($('.frame')).toBeNull();
      await act(async () => void vi.advanceTimersByTime(1));
      expect($('.frame')).not.toBeNull();
      expect($('[data-tour="nav-inbox"] .badge')).toBeNull();
    });
  }

  it('shows the onboarding at once, without waiting for the overview', async () => {
    mount(shell({ onboarding_done: () => false, overview: () => new Promise(() => {}) }));
    await settle();
    expect($('[data-screen="onboarding"]')).not.toBeNull();
  });

  it('takes over the reads sent before the first render instead of asking again', async () => {
    mount(shell(), sendStartupReads);
    await flush();
    expect($('.sidebar')).not.toBeNull();
    expect($('[data-tour="nav-inbox"] .badge')!.textContent).toBe('5');
    for (const name of ['get_settings', 'onboarding_done', 'tour_done', 'integration_status', 'update_status', 'overview'])
      expect(fake.count(name), name).toBe(1);
    dropPrefetched(START_READS.map);
  });

  it('shows the frame without the tour when onboarding_done fails', async () => {
    await start(shell({ onboarding_done: () => { throw 'database is locked'; }, tour_done: () => false }));
    expect($('.sidebar')).not.toBeNull();
    expect($('[data-screen="onboarding"]')).toBeNull();
    expect($('#tour')).toBeNull();
  });

  it('shows only the onboarding on a first start', async () => {
    await start(shell({ onboarding_done: () => false }));
    expect($('[data-screen="onboarding"]')).not.toBeNull();
    expect($('.sidebar')).toBeNull();
  });

  it('opens the tour until it was finished', async () => {
    await start(shell({ tour_done: () => false }));
    expect($('#tour')).not.toBeNull();
    await click('#tour');
    expect($('#tour')).toBeNull();
    expect(fake.count('finish_tour')).toBe(1);
  });

  it('counts a failing tour_done as finished and still takes the other start-up answers', async () => {
    await start(shell({ get_settings: () => settings('es'), tour_done: () => { throw 'locked'; } }));
    expect($('#tour')).toBeNull();
    expect(navText('settings')).toBe('Ajustes');
    render(null, root);
    root.remove();
    await start(shell({ onboarding_done: () => false, tour_done: () => { throw 'locked'; } }));
    expect($('[data-screen="onboarding"]')).not.toBeNull();
  });

  it('takes the language from the settings and switches it without a reload', async () => {
    await start(shell({ get_settings: () => settings('es') }));
    expect(navText('settings')).toBe('Ajustes');
    await click('[data-tour="nav-settings"]');
    await click('#to-en');
    expect(navText('settings')).toBe('Settings');
    expect(fake.count('get_settings')).toBe(1);
  });
});

describe('sidebar', () => {
  it('shows the counts of the overview and marks the shown view', async () => {
    await start(shell());
    expect($('[data-tour="nav-inbox"] .badge')!.textContent).toBe('5');
    expect($('[data-tour="nav-global"] .count')!.textContent).toBe('1');
    expect($('[data-tour="nav-map"]')!.classList.contains('active')).toBe(true);
    await click('[data-tour="nav-usage"]');
    expect($('[data-tour="nav-usage"]')!.classList.contains('active')).toBe(true);
    expect($('[data-screen="usage"]')).not.toBeNull();
  });

  it('shows a dot on To review for suggestions only when nothing waits for review', async () => {
    await start(shell({ overview: () => ({ ...overview, inbox: 0, suggestions: 2 }) }));
    expect($('[data-tour="nav-inbox"] .badge')).toBeNull();
    expect($('[data-tour="nav-inbox"] .signal-dot')!.getAttribute('title')).toBe('Suggestions');
  });
});

describe('the inbox read at the press', () => {
  const pressed = (button: number) => new PointerEvent('pointerdown', { button, bubbles: true });
  const released = () => new PointerEvent('pointerup', { button: 0, bubbles: true });
  // The read starts as the button goes down on "To review"; the click comes with the release and its screen takes
  // that read over. A press that brings no screen must leave no read behind.
  it.each([
    { case: 'a press and its click read once, at the press', button: 0, from: 'map', clicks: true, atPress: 1, reads: 1, dropped: 0 },
    { case: 'a press released elsewhere drops its read', button: 0, from: 'map', clicks: false, atPress: 1, reads: 1, dropped: 1 },
    { case: 'a secondary button reads at the click only', button: 2, from: 'map', clicks: true, atPress: 0, reads: 1, dropped: 0 },
    { case: 'a press on the inbox shown reads nothing more', button: 0, from: 'inbox', clicks: true, atPress: 0, reads: 0, dropped: 0 },
  ])('$case', async ({ button, from, clicks, atPress, reads, dropped }) => {
    const signals: AbortSignal[] = [];
    const s = shell({ inbox: () => ({ new: [memoryRecord({ id: 'i1', name: 'Pressed' })], chat_titles: {}, suggestions: [] }) });
    const invoke = s.invoke.bind(s);
    s.invoke = (name, args, signal?: AbortSignal) => {
      if (name === 'inbox' && signal) signals.push(signal);
      return invoke(name, args);
    };
    await start(s);
    if (from === 'inbox') await click('[data-tour="nav-inbox"]');
    const before = fake.count('inbox');
    const item = $('[data-tour="nav-inbox"]')!;
    act(() => void item.dispatchEvent(pressed(button)));
    expect(fake.count('inbox') - before).toBe(atPress);
    act(() => {
      (clicks ? item : document.body).dispatchEvent(released());
      if (clicks) item.click();
    });
    await flush();
    expect(fake.count('inbox') - before).toBe(reads);
    expect(signals.filter((signal) => signal.aborted).length).toBe(dropped);
    if (clicks) expect($('[data-screen="inbox"] .review-card')?.textContent).toContain('Pressed');
    else expect($('[data-screen="inbox"]')).toBeNull();
  });
});

describe('the map read at the press', () => {
  const pressed = () => new PointerEvent('pointerdown', { button: 0, bubbles: true });
  afterEach(() => {
    localStorage.removeItem('cairnstone.map.mode');
    dropPrefetched(START_READS.map);
    dropPrefetched(TABLE_IDEAS);
  });
  // The map page's reads start as the button goes down on "Map" (map/MapPage.tsx checks that the page takes them
  // over and that a press released elsewhere drops them): the rows too when the map opens as the table.
  it.each([
    { case: 'from another screen, the map shown as the map', from: 'inbox', mode: 'map', maps: 1, ideas: 0 },
    { case: 'from another screen, the map shown as the table', from: 'inbox', mode: 'table', maps: 1, ideas: 1 },
    { case: 'on the map shown, nothing more', from: 'map', mode: 'table', maps: 0, ideas: 0 },
  ])('$case', async ({ from, mode, maps, ideas }) => {
    localStorage.setItem('cairnstone.map.mode', mode);
    await start(shell({ inbox: () => ({ new: [], chat_titles: {}, suggestions: [] }), cairn_map: () => ({}), ideas: () => ({ ideas: [] }) }));
    if (from === 'inbox') await click('[data-tour="nav-inbox"]');
    const before = { maps: fake.count('cairn_map'), ideas: fake.count('ideas') };
    act(() => void $('[data-tour="nav-map"]')!.dispatchEvent(pressed()));
    expect({ maps: fake.count('cairn_map') - before.maps, ideas: fake.count('ideas') - before.ideas }).toEqual({ maps, ideas });
  });
});

describe('project tab', () => {
  it('follows the last project opened and closing it while shown goes back to the map', async () => {
    await start(shell());
    await click('#open-4');
    expect($('[data-screen="project-4"]')).not.toBeNull();
    expect($('.project-tab .nav-label')!.textContent).toBe('web');
    expect($('.project-tab .badge')!.textContent).toBe('2');
    expect($('.project-tab')!.classList.contains('active')).toBe(true);
    await click('[data-tour="nav-usage"]');
    expect($('.project-tab')!.classList.contains('active')).toBe(false);
    await click('.project-tab-open');
    await click('.project-tab-close');
    expect($('.project-tab')).toBeNull();
    expect($('[data-screen="map"]')).not.toBeNull();
  });

  it('hides the tab of a project the overview no longer lists once it is not shown', async () => {
    await start(shell());
    await click('#open-9');
    expect($('.project-tab .nav-label')!.textContent).toBe('…');
    await click('[data-tour="nav-map"]');
    expect($('.project-tab')).toBeNull();
  });
});

describe('events', () => {
  it('takes the plugin status and says which version the plugin follows', async () => {
    await start(shell());
    expect($('[data-tour="nav-settings"] .signal-dot')).toBeNull();
    const status = { installed: true, enabled: true, plugin_version: null, app_version: '0.6.10', update_available: true };
    act(() => fake.emit('plugin-updated', status));
    await flush();
    expect($('.toast-text')!.textContent).toBe('Claude Code plugin updated to 0.6.10');
    expect($('[data-tour="nav-settings"] .signal-dot')).not.toBeNull();
  });
});

describe('onboarding gate', () => {
  it('shows no toast while the onboarding stands in for the frame', async () => {
    await start(shell({ onboarding_done: () => false }));
    const status = { installed: true, enabled: true, plugin_version: '0.6.10', app_version: '0.6.10', update_available: false };
    act(() => fake.emit('plugin-updated', status));
    await flush();
    expect($('[data-screen="onboarding"]')).not.toBeNull();
    expect($('.toast')).toBeNull();
  });
});

describe('change marker', () => {
  it('reloads the overview only when the marker moves after the first answer', async () => {
    let marker = 7;
    await start(shell({ change_marker: () => marker }));
    const reads = () => fake.count('overview');
    const first = reads();
    for (let i = 0; i < 3; i++) {
      act(() => void vi.advanceTimersByTime(2000));
      await flush();
    }
    expect(fake.count('change_marker')).toBe(3);
    expect(reads()).toBe(first);
    marker = 8;
    act(() => void vi.advanceTimersByTime(2000));
    await flush();
    expect(reads()).toBe(first + 1);
  });

  it('skips a poll while the previous one is still waiting', async () => {
    await start(shell({ change_marker: () => new Promise(() => {}) }));
    for (let i = 0; i < 4; i++) {
      act(() => void vi.advanceTimersByTime(2000));
      await flush();
    }
    expect(fake.count('change_marker')).toBe(1);
  });
});

describe('keyboard', () => {
  it('opens the ideas page and asks it to focus its search on every primary K', async () => {
    await start(shell());
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { key: 'k', cancelable: true, ...init });
      act(() => void window.dispatchEvent(event));
      return event;
    };
    const primary = { ctrlKey: !isMac, metaKey: isMac };
    expect(press(primary).defaultPrevented).toBe(true);
    expect($('[data-screen="ideas"]')!.getAttribute('data-focus')).toBe('1');
    expect(press(primary).defaultPrevented).toBe(true);
    expect($('[data-screen="ideas"]')!.getAttribute('data-focus')).toBe('2');
  });

  it('leaves a plain K and other keys to the page', async () => {
    await start(shell());
    for (const init of [{}, { key: 'j', ctrlKey: !isMac, metaKey: isMac }] as KeyboardEventInit[]) {
      const event = new KeyboardEvent('keydown', { key: 'k', cancelable: true, ...init });
      act(() => void window.dispatchEvent(event));
      expect(event.defaultPrevented).toBe(false);
    }
    expect($('[data-screen="map"]')).not.toBeNull();
  });
});
