import { describe, expect, it } from 'vitest';
import { railCard } from './rail';
import { newRipples } from './ripples';
import type { IntegrationStatus, Settings } from '../shell/records';
import { chat } from './testData';

const status = (extra: Partial<IntegrationStatus>): IntegrationStatus => ({
  claude_path: '/usr/bin/claude',
  claude_version: '2.0.0',
  installed: true,
  enabled: true,
  plugin_version: '0.6.10',
  app_version: '0.6.10',
  update_available: false,
  tools_allowed: true,
  settings_path: '/home/u/.claude/settings.json',
  ...extra,
});
const settings = (extra: Partial<Settings>): Settings => ({
  briefing_chars: 6000,
  language: 'auto',
  auto_ideas: true,
  catch_up_ideas: false,
  ideas_since: null,
  ...extra,
});

describe('railCard', () => {
  const counts = { proposed: 2, pending: 5 };
  const cases: Array<[string, ReturnType<typeof railCard>, unknown]> = [
    ['a chat in the panel hides every card', railCard(counts, status({ installed: false }), null, true), null],
    ['the missing plugin comes first', railCard(counts, status({ installed: false }), null, false), { kind: 'plugin', state: 'missing' }],
    ['an update makes it outdated', railCard(counts, status({ update_available: true }), null, false), { kind: 'plugin', state: 'outdated' }],
    ['so does a disabled plugin', railCard(counts, status({ enabled: false }), null, false), { kind: 'plugin', state: 'outdated' }],
    ['no Claude Code found: no plugin card', railCard(counts, status({ claude_path: null, installed: false }), null, false), { kind: 'review', n: 2 }],
    ['ideas to review next', railCard(counts, status({}), null, false), { kind: 'review', n: 2 }],
    ['chats to draw from, ideas taken as on before the settings arrive', railCard({ proposed: 0, pending: 5 }, null, null, false), { kind: 'generate', n: 5, catchingUp: false }],
    ['catching up already', railCard({ proposed: 0, pending: 5 }, null, settings({ catch_up_ideas: true }), false), { kind: 'generate', n: 5, catchingUp: true }],
    ['ideas turned off: nothing', railCard({ proposed: 0, pending: 5 }, null, settings({ auto_ideas: false }), false), null],
  ];
  for (const [name, got, want] of cases) it(name, () => expect(got).toEqual(want));
});

describe('ripples', () => {
  it('ripple chats whose accepted or global counts grew, at most 24', () => {
    const before = [chat('a', 1, { ideas: 1 }), chat('b', 1, { ideas: 2, global_ideas: 0 }), chat('c', 1)];
    const after = [chat('a', 1, { ideas: 1 }), chat('b', 1, { ideas: 3, global_ideas: 1 }), chat('c', 1, { ideas: 0 }), chat('new', 2, { ideas: 1 })];
    expect(newRipples(before, after, 7).map((r) => [r.kind, r.chat])).toEqual([
      ['accepted', 'b'],
      ['global', 'b'],
      ['accepted', 'new'],
    ]);
    expect(newRipples(null, after, 1)).toEqual([]);
    const many = Array.from({ length: 40 }, (_, i) => chat(`x${i}`, 1, { ideas: 2 }));
    expect(newRipples([], many, 2)).toHaveLength(24);
  });
});
