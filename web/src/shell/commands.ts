// The command layer: one method per command of the program, each sending exactly the argument object shown
// and handing back the pending answer unchanged. Screens call these methods, never `invoke` with a name.

import { pageInterface } from './pageInterface';
import type {
  AppInfo,
  CairnMap,
  CloudReport,
  CloudStatus,
  Edit,
  ImportCounts,
  IntegrationStatus,
  MapFilter,
  Memory,
  MemoryFilter,
  Overview,
  ProjectGroup,
  ProjectSummary,
  ScoredIdea,
  Settings,
  Share,
  UpdateStatus,
} from './records';

export type Invoke = (name: string, args: Record<string, unknown>, signal?: AbortSignal) => Promise<unknown>;

/** Records no screen reads yet are typed as `unknown` and narrowed where a screen uses them. */
type Answer = unknown;

export function makeCommands(invoke: Invoke) {
  const call = <T>(name: string, args: Record<string, unknown> = {}, signal?: AbortSignal) =>
    invoke(name, args, signal) as Promise<T>;
  return {
    overview: () => call<Overview>('overview'),
    projectDetail: (id: number) => call<Answer>('project_detail', { id }),
    projectCard: (id: number) => call<Answer>('project_card', { id }),
    listMemories: (filter: MemoryFilter) => call<Memory[]>('list_memories', { filter }),
    memoryDetail: (id: string) => call<Answer>('memory_detail', { id }),
    // The large reads (megabytes on a large store) can be dropped once the screen that asked for them left.
    inbox: (signal?: AbortSignal) => call<Answer>('inbox', {}, signal),
    ideas: (signal?: AbortSignal) => call<Answer>('ideas', {}, signal),
    searchIdeas: (query: string) => call<Answer>('search_ideas', { query }),
    relatedIdeas: (id: string) => call<ScoredIdea[]>('related_ideas', { id }),
    approve: (id: string) => call<Memory>('approve', { id }),
    setPinned: (id: string, pinned: boolean) => call<Memory>('set_pinned', { id, pinned }),
    archive: (id: string) => call<Memory>('archive', { id }),
    restore: (id: string) => call<Memory>('restore', { id }),
    propose: (id: string) => call<Memory>('propose', { id }),
    editMemory: (id: string, edit: Edit) => call<Memory>('edit_memory', { id, edit }),
    createMemory: (projectId: number | null, edit: Edit) =>
      call<Memory>('create_memory', { projectId, edit }),
    merge: (keep: string, ids: string[]) => call<Memory>('merge', { keep, ids }),
    promote: (keep: string, ids: string[]) => call<Memory>('promote', { keep, ids }),
    dismissSuggestion: (key: string) => call<null>('dismiss_suggestion', { key }),
    renameProject: (id: number, name: string) => call<ProjectSummary>('rename_project', { id, name }),
    setProjectPrivate: (id: number, isPrivate: boolean) =>
      call<ProjectSummary>('set_project_private', { id, private: isPrivate }),
    setProjectTopics: (id: number, topics: string[]) =>
      call<ProjectSummary>('set_project_topics', { id, topics }),
    cairnMap: (filter: MapFilter, signal?: AbortSignal) => call<CairnMap>('cairn_map', { filter }, signal),
    recentChats: (limit: number) => call<Answer>('recent_chats', { limit }),
    askChatIdeas: (ids: string[]) => call<number>('ask_chat_ideas', { ids }),
    chatDetail: (id: string) => call<Answer>('chat_detail', { id }),
    linkProjects: (a: number, b: number) => call<null>('link_projects', { a, b }),
    unlinkProjects: (a: number, b: number) => call<null>('unlink_projects', { a, b }),
    leaveGroup: (id: number) => call<Answer>('leave_group', { id }),
    copyIdeas: (ids: string[], project: number) => call<Memory[]>('copy_ideas', { ids, project }),
    renameGroup: (project: number, name: string) => call<ProjectGroup>('rename_group', { project, name }),
    shareIdeas: (ids: string[], targets: number[]) => call<Share[]>('share_ideas', { ids, targets }),
    shareChat: (id: string, targets: number[]) => call<Share[]>('share_chat', { id, targets }),
    unshare: (shares: Share[]) => call<null>('unshare', { shares }),
    makeGlobal: (id: string) => call<Memory>('make_global', { id }),
    removed: () => call<Answer>('removed'),
    previewRemoveChat: (id: string) => call<Answer>('preview_remove_chat', { id }),
    previewRemoveProject: (id: number) => call<Answer>('preview_remove_project', { id }),
    removeChat: (id: string) => call<null>('remove_chat', { id }),
    restoreChat: (id: string) => call<null>('restore_chat', { id }),
    removeProject: (id: number) => call<null>('remove_project', { id }),
    restoreProject: (id: number) => call<null>('restore_project', { id }),
    deleteIdea: (id: string) => call<null>('delete_idea', { id }),
    getSettings: () => call<Settings>('get_settings'),
    saveSettings: (settings: Settings) => call<Settings>('save_settings', { settings }),
    changeMarker: () => call<number>('change_marker'),
    refreshImport: () => call<ImportCounts>('refresh_import'),
    onboardingDone: () => call<boolean>('onboarding_done'),
    finishOnboarding: () => call<null>('finish_onboarding'),
    tourDone: () => call<boolean>('tour_done'),
    finishTour: () => call<null>('finish_tour'),
    appInfo: () => call<AppInfo>('app_info'),
    integrationStatus: () => call<IntegrationStatus>('integration_status'),
    installIntegration: (allowTools: boolean) =>
      call<IntegrationStatus>('install_integration', { allowTools }),
    uninstallIntegration: () => call<IntegrationStatus>('uninstall_integration'),
    setToolsAllowed: (allow: boolean) => call<null>('set_tools_allowed', { allow }),
    updateStatus: () => call<UpdateStatus>('update_status'),
    checkUpdates: () => call<UpdateStatus>('check_updates'),
    installUpdate: () => call<null>('install_update'),
    cloudStatus: (refresh: boolean) => call<CloudStatus>('cloud_status', { refresh }),
    cloudSignIn: () => call<{ code: string; url: string }>('cloud_sign_in'),
    cloudSignInPoll: () => call<boolean>('cloud_sign_in_poll'),
    cloudSignOut: () => call<null>('cloud_sign_out'),
    cloudEnable: (code: string | null) => call<CloudStatus>('cloud_enable', { code }),
    cloudDisable: () => call<null>('cloud_disable'),
    cloudSyncNow: () => call<CloudReport>('cloud_sync_now'),
    cloudRecoveryCode: () => call<string>('cloud_recovery_code'),
    cloudReset: () => call<CloudStatus>('cloud_reset'),
    cloudDeleteAccount: () => call<null>('cloud_delete_account'),
    usageReport: (days: number | null) => call<Answer>('usage_report', { days }),
    usageRefresh: (days: number | null) => call<Answer>('usage_refresh', { days }),
  };
}

export type Commands = ReturnType<typeof makeCommands>;

/** The page's command layer, bound to the shell's interface at the time of each call. */
export const commands: Commands = makeCommands((...call) => pageInterface().invoke(...call));
