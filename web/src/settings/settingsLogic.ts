// The settings page's small rules: what a save sends, the briefing size's display, and the states of the
// Claude Code card's two status lines.

import type { IntegrationStatus, Settings } from '../shell/records';
import type { Translator } from '../i18n/translate';

export const BRIEFING_MIN = 1000;
export const BRIEFING_MAX = 8000;
export const BRIEFING_STEP = 250;

/** Every save sends the whole record as loaded, with the changed fields replaced. */
export function withChanges(settings: Settings, changes: Partial<Settings>): Settings {
  return { ...settings, ...changes };
}

/** "4250 · ~1063 tokens": the size and its estimate at four characters a token. */
export function briefingDisplay(value: number): string {
  return `${value} · ~${Math.round(value / 4)} tokens`;
}

export type Dot = 'ok' | 'warn';

export interface IntegrationLines {
  claude: { dot: Dot; text: string };
  plugin: { dot: Dot; text: string };
  /** Installing needs Claude Code. */
  canInstall: boolean;
}

export function integrationLines(t: Translator, status: IntegrationStatus): IntegrationLines {
  const found = status.claude_path !== null && status.claude_path !== '';
  const claude = found
    ? { dot: 'ok' as Dot, text: `${t('settings.claudeFound')} · ${status.claude_version ?? ''}` }
    : { dot: 'warn' as Dot, text: t('settings.claudeMissing') };
  let plugin: IntegrationLines['plugin'];
  if (status.installed) {
    const text = t('settings.installed', { v: status.plugin_version ?? '?' });
    plugin = status.enabled
      ? { dot: 'ok', text }
      : { dot: 'warn', text: `${text} · ${t('settings.disabled')}` };
  } else {
    plugin = { dot: 'warn', text: t('settings.notInstalled') };
  }
  return { claude, plugin, canInstall: found };
}

/** The start of a fresh idea history: now, as an ISO 8601 time in UTC. */
export function freshStart(now: Date = new Date()): string {
  return now.toISOString();
}
