// The card in the map's top-right corner: the one next thing worth doing, in order of importance. Connecting
// Claude Code comes first (nothing else works without the plugin), then ideas waiting for review, then past
// chats that could still give ideas. Nothing shows while a chat is open in the panel.

import type { CairnMap, IntegrationStatus, Settings } from '../shell/records';

export type RailCard =
  | { kind: 'plugin'; state: 'missing' | 'outdated' }
  | { kind: 'review'; n: number }
  | { kind: 'generate'; n: number; catchingUp: boolean }
  | null;

export function railCard(
  data: Pick<CairnMap, 'proposed' | 'pending'>,
  integration: IntegrationStatus | null,
  settings: Settings | null,
  chatSelected: boolean,
): RailCard {
  if (chatSelected) return null;
  if (integration && integration.claude_path) {
    if (!integration.installed) return { kind: 'plugin', state: 'missing' };
    if (integration.update_available || !integration.enabled) return { kind: 'plugin', state: 'outdated' };
  }
  if (data.proposed > 0) return { kind: 'review', n: data.proposed };
  // Until the settings arrive, ideas are taken as wanted.
  const autoIdeas = settings ? settings.auto_ideas : true;
  if (data.pending > 0 && autoIdeas) return { kind: 'generate', n: data.pending, catchingUp: !!settings?.catch_up_ideas };
  return null;
}
