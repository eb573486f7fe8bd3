import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import type { IntegrationStatus } from '../shell/records';
import { briefingDisplay, freshStart, integrationLines, withChanges } from './settingsLogic';

// This program never runs on a Mac: its texts name a computer.
const t = makeTranslator('en', false);

const status = (over: Partial<IntegrationStatus>): IntegrationStatus => ({
  claude_path: '/usr/bin/claude',
  claude_version: '2.1.0',
  installed: true,
  enabled: true,
  plugin_version: '0.6.10',
  app_version: '0.6.10',
  update_available: false,
  tools_allowed: true,
  settings_path: '/home/u/.claude/settings.json',
  ...over,
});

describe('integrationLines', () => {
  const cases: Array<{ name: string; over: Partial<IntegrationStatus>; want: [string, string, string, string, boolean] }> = [
    { name: 'found and installed', over: {}, want: ['ok', 'Claude Code found · 2.1.0', 'ok', 'Plugin 0.6.10 installed', true] },
    {
      name: 'claude missing',
      over: { claude_path: null, claude_version: null, installed: false },
      want: ['warn', 'Claude Code was not found on this computer.', 'warn', 'Plugin not installed', false],
    },
    {
      name: 'installed but disabled, version unknown',
      over: { enabled: false, plugin_version: null, claude_version: null },
      want: ['ok', 'Claude Code found · ', 'warn', 'Plugin ? installed · disabled', true],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = integrationLines(t, status(c.over));
      expect([got.claude.dot, got.claude.text, got.plugin.dot, got.plugin.text, got.canInstall]).toEqual(c.want);
    });
  }
});

describe('settings rules', () => {
  it('shows the size with its token estimate', () => {
    expect([briefingDisplay(4250), briefingDisplay(1000), briefingDisplay(700)]).toEqual([
      '4250 · ~1063 tokens',
      '1000 · ~250 tokens',
      '700 · ~175 tokens',
    ]);
  });

  it('saves the whole record with the change', () => {
    const settings = { briefing_chars: 3000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null };
    expect(withChanges(settings, { language: 'es' })).toEqual({ ...settings, language: 'es' });
  });

  it('starts fresh at the current time in UTC', () => {
    expect(freshStart(new Date(Date.UTC(2026, 2, 5, 9, 30)))).toBe('2026-03-05T09:30:00.000Z');
  });
});
