// Development only: an in-memory stand-in of the page interface for `npm run dev`, so the page can be worked on
// without the program. It answers the frame's start-up reads and a few counts; every other command fails with
// the program's own "not found" text. Never part of a build.

import type { PageInterface } from '../src/shell/pageInterface';

let marker = 1;
const listeners = new Map<string, Set<(payload: unknown) => void>>();

const answers: Record<string, () => unknown> = {
  get_settings: () => ({
    briefing_chars: 6000,
    language: new URLSearchParams(location.search).get('lang') ?? 'auto',
    auto_ideas: true,
    catch_up_ideas: false,
    ideas_since: null,
  }),
  onboarding_done: () => true,
  tour_done: () => true,
  change_marker: () => marker,
  integration_status: () => ({
    claude_path: '/usr/local/bin/claude',
    claude_version: '2.0.0',
    installed: true,
    enabled: true,
    plugin_version: '0.6.10',
    app_version: '0.6.10',
    update_available: false,
    tools_allowed: true,
    settings_path: '~/.claude/settings.json',
  }),
  update_status: () => ({ current: '0.6.10', ready: null, location: 'ok' }),
  overview: () => ({
    projects: [
      { id: 1, root: '~/code/cairn', name: 'cairn', private: false, topics: [], memories: 12, new_memories: 2, last_seen_at: null },
    ],
    inbox: 2,
    suggestions: 1,
    memories: 12,
    global: 3,
    sessions_7d: 4,
    cross_project_uses_7d: 1,
  }),
};

const fake: PageInterface = {
  invoke(name) {
    const answer = answers[name];
    return answer ? Promise.resolve(answer()) : Promise.reject(`Command ${name} not found`);
  },
  listen(event, callback) {
    const set = listeners.get(event) ?? new Set();
    set.add(callback);
    listeners.set(event, set);
    return () => set.delete(callback);
  },
  isFocused: () => document.hasFocus(),
  onFocusChanged(callback) {
    const on = () => callback(true);
    const off = () => callback(false);
    window.addEventListener('focus', on);
    window.addEventListener('blur', off);
    return () => {
      window.removeEventListener('focus', on);
      window.removeEventListener('blur', off);
    };
  },
};

window.__cairnstone = fake;
// From the console: bump the marker as another process would, or send an event.
Object.assign(window, {
  fakeChange: () => (marker += 1),
  fakeEmit: (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload)),
});
