import { describe, expect, it } from 'vitest';
import { recordingCommands } from '../testing/recorder';
import type { Commands } from './commands';

// Each method must send its command's exact name and argument keys: the program matches both exactly.
const cases: Array<[call: (c: Commands) => Promise<unknown>, name: string, args: Record<string, unknown>]> = [
  [(c) => c.overview(), 'overview', {}],
  [(c) => c.projectDetail(3), 'project_detail', { id: 3 }],
  [(c) => c.projectCard(3), 'project_card', { id: 3 }],
  [(c) => c.listMemories({ scope: 'global' }), 'list_memories', { filter: { scope: 'global' } }],
  [(c) => c.memoryDetail('m1'), 'memory_detail', { id: 'm1' }],
  [(c) => c.inbox(), 'inbox', {}],
  [(c) => c.ideas(), 'ideas', {}],
  [(c) => c.searchIdeas('db'), 'search_ideas', { query: 'db' }],
  [(c) => c.relatedIdeas('m1'), 'related_ideas', { id: 'm1' }],
  [(c) => c.approve('m1'), 'approve', { id: 'm1' }],
  [(c) => c.setPinned('m1', false), 'set_pinned', { id: 'm1', pinned: false }],
  [(c) => c.archive('m1'), 'archive', { id: 'm1' }],
  [(c) => c.restore('m1'), 'restore', { id: 'm1' }],
  [(c) => c.propose('m1'), 'propose', { id: 'm1' }],
  [(c) => c.editMemory('m1', { name: 'n' }), 'edit_memory', { id: 'm1', edit: { name: 'n' } }],
  [(c) => c.createMemory(null, { body: 'b' }), 'create_memory', { projectId: null, edit: { body: 'b' } }],
  [(c) => c.merge('m1', ['m1', 'm2']), 'merge', { keep: 'm1', ids: ['m1', 'm2'] }],
  [(c) => c.promote('m1', ['m1']), 'promote', { keep: 'm1', ids: ['m1'] }],
  [(c) => c.dismissSuggestion('k'), 'dismiss_suggestion', { key: 'k' }],
  [(c) => c.renameProject(2, 'web'), 'rename_project', { id: 2, name: 'web' }],
  [(c) => c.setProjectPrivate(2, true), 'set_project_private', { id: 2, private: true }],
  [(c) => c.setProjectTopics(2, ['a']), 'set_project_topics', { id: 2, topics: ['a'] }],
  [(c) => c.cairnMap({ days: null, include_empty: true }), 'cairn_map', { filter: { days: null, include_empty: true } }],
  [(c) => c.recentChats(12), 'recent_chats', { limit: 12 }],
  [(c) => c.askChatIdeas([]), 'ask_chat_ideas', { ids: [] }],
  [(c) => c.chatDetail('s1'), 'chat_detail', { id: 's1' }],
  [(c) => c.linkProjects(1, 2), 'link_projects', { a: 1, b: 2 }],
  [(c) => c.unlinkProjects(1, 2), 'unlink_projects', { a: 1, b: 2 }],
  [(c) => c.leaveGroup(1), 'leave_group', { id: 1 }],
  [(c) => c.copyIdeas(['m1'], 4), 'copy_ideas', { ids: ['m1'], project: 4 }],
  [(c) => c.renameGroup(1, 'g'), 'rename_group', { project: 1, name: 'g' }],
  [(c) => c.shareIdeas(['m1'], [2]), 'share_ideas', { ids: ['m1'], targets: [2] }],
  [(c) => c.shareChat('s1', [2]), 'share_chat', { id: 's1', targets: [2] }],
  [(c) => c.unshare([{ memory_id: 'm1', project_id: 2 }]), 'unshare', { shares: [{ memory_id: 'm1', project_id: 2 }] }],
  [(c) => c.makeGlobal('m1'), 'make_global', { id: 'm1' }],
  [(c) => c.removed(), 'removed', {}],
  [(c) => c.previewRemoveChat('s1'), 'preview_remove_chat', { id: 's1' }],
  [(c) => c.previewRemoveProject(1), 'preview_remove_project', { id: 1 }],
  [(c) => c.removeChat('s1'), 'remove_chat', { id: 's1' }],
  [(c) => c.restoreChat('s1'), 'restore_chat', { id: 's1' }],
  [(c) => c.removeProject(1), 'remove_project', { id: 1 }],
  [(c) => c.restoreProject(1), 'restore_project', { id: 1 }],
  [(c) => c.deleteIdea('m1'), 'delete_idea', { id: 'm1' }],
  [(c) => c.getSettings(), 'get_settings', {}],
  [
    (c) => c.saveSettings({ briefing_chars: 6000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null }),
    'save_settings',
    { settings: { briefing_chars: 6000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null } },
  ],
  [(c) => c.changeMarker(), 'change_marker', {}],
  [(c) => c.refreshImport(), 'refresh_import', {}],
  [(c) => c.onboardingDone(), 'onboarding_done', {}],
  [(c) => c.finishOnboarding(), 'finish_onboarding', {}],
  [(c) => c.tourDone(), 'tour_done', {}],
  [(c) => c.finishTour(), 'finish_tour', {}],
  [(c) => c.appInfo(), 'app_info', {}],
  [(c) => c.integrationStatus(), 'integration_status', {}],
  [(c) => c.installIntegration(true), 'install_integration', { allowTools: true }],
  [(c) => c.uninstallIntegration(), 'uninstall_integration', {}],
  [(c) => c.setToolsAllowed(false), 'set_tools_allowed', { allow: false }],
  [(c) => c.updateStatus(), 'update_status', {}],
  [(c) => c.checkUpdates(), 'check_updates', {}],
  [(c) => c.installUpdate(), 'install_update', {}],
  [(c) => c.cloudStatus(true), 'cloud_status', { refresh: true }],
  [(c) => c.cloudSignIn(), 'cloud_sign_in', {}],
  [(c) => c.cloudSignInPoll(), 'cloud_sign_in_poll', {}],
  [(c) => c.cloudSignOut(), 'cloud_sign_out', {}],
  [(c) => c.cloudEnable(null), 'cloud_enable', { code: null }],
  [(c) => c.cloudDisable(), 'cloud_disable', {}],
  [(c) => c.cloudSyncNow(), 'cloud_sync_now', {}],
  [(c) => c.cloudRecoveryCode(), 'cloud_recovery_code', {}],
  [(c) => c.cloudReset(), 'cloud_reset', {}],
  [(c) => c.cloudDeleteAccount(), 'cloud_delete_account', {}],
  [(c) => c.usageReport(null), 'usage_report', { days: null }],
  [(c) => c.usageRefresh(7), 'usage_refresh', { days: 7 }],
];

describe('command layer', () => {
  for (const [call, name, args] of cases) {
    it(`${name} sends ${JSON.stringify(args)}`, async () => {
      const { commands, calls } = recordingCommands();
      await call(commands);
      expect(calls).toEqual([{ name, args }]);
    });
  }

  it('has one method per command and each is covered above', () => {
    const { commands } = recordingCommands();
    expect(Object.keys(commands).length).toBe(71);
    expect(new Set(cases.map(([, name]) => name)).size).toBe(71);
  });

  it('hands back a rejection unchanged', async () => {
    const { commands } = recordingCommands(() => Promise.reject('invalid args `id` for command `approve`: x'));
    await expect(commands.approve('m1')).rejects.toBe('invalid args `id` for command `approve`: x');
  });
});
