// The JSON records the commands answer, typed as far as the page reads them. Field names are the program's
// JSON keys. Records the frame does not read yet stay loosely typed until a screen needs them.

export type MemoryStatus = 'new' | 'reviewed' | 'pinned' | 'archived';
export type MemoryScope = 'project' | 'global' | 'topic';
export type MemoryType = 'user' | 'feedback' | 'project' | 'reference';

export interface Memory {
  id: string;
  name: string;
  description: string;
  body: string;
  type: MemoryType | string;
  scope: MemoryScope | string;
  topic: string | null;
  project_id: number | null;
  project_name: string | null;
  status: MemoryStatus | string;
  author: string;
  origin_session: string | null;
  source_path: string | null;
  created_at: string;
  updated_at: string;
  use_count: number;
}

export interface OverviewProject {
  id: number;
  root: string;
  name: string;
  private: boolean;
  topics: string[];
  memories: number;
  new_memories: number;
  last_seen_at: string | null;
}

export interface Overview {
  projects: OverviewProject[];
  inbox: number;
  suggestions: number;
  memories: number;
  global: number;
  sessions_7d: number;
  cross_project_uses_7d: number;
}

export interface IntegrationStatus {
  claude_path: string | null;
  claude_version: string | null;
  installed: boolean;
  enabled: boolean;
  plugin_version: string | null;
  app_version: string;
  update_available: boolean;
  tools_allowed: boolean;
  settings_path: string;
}

export interface UpdateStatus {
  current: string;
  ready: string | null;
  location: 'ok' | 'translocated' | 'disk_image' | string;
}

export interface Settings {
  briefing_chars: number;
  language: string;
  auto_ideas: boolean;
  catch_up_ideas: boolean;
  ideas_since: string | null;
}

/** The fields of a memory edit; each one is optional. */
export interface Edit {
  name?: string;
  description?: string;
  body?: string;
  type?: string;
  scope?: string;
  topic?: string | null;
}

export interface MemoryFilter {
  status?: string | null;
  project_id?: number | null;
  type?: string | null;
  scope?: string | null;
  query?: string | null;
  limit?: number | null;
}

export interface MapFilter {
  days: number | null;
  include_empty: boolean;
}

export interface Share {
  memory_id: string;
  project_id: number;
}

export interface ProjectSummary {
  id: number;
  root: string;
  name: string;
  private: boolean;
  topics: string[];
}

export interface ProjectGroup {
  anchor: number;
  projects: number[];
  number: number;
  name: string | null;
}

export interface MapProject {
  id: number;
  root: string;
  name: string;
  private: boolean;
  topics: string[];
  chats: number;
  proposed: number;
  accepted: number;
  shared_in: number;
}

export interface MapLink {
  a: number;
  b: number;
}

export interface MapChat {
  id: string;
  project_id: number;
  title: string;
  started_at: string | null;
  last_active_at: string | null;
  /** Accepted ideas. */
  ideas: number;
  proposed: number;
  global_ideas: number;
}

export interface MapShare {
  chat: string;
  to: number;
  ideas: number;
  memories: string[];
}

export interface CairnMap {
  projects: MapProject[];
  chats: MapChat[];
  links: MapLink[];
  shares: MapShare[];
  groups: ProjectGroup[];
  hidden: number;
  pending: number;
  asked: number;
  proposed: number;
  global: number;
}

export interface ImportCounts {
  projects: number;
  added: number;
  updated: number;
  archived: number;
  unchanged: number;
  chats: number;
}

export interface AppInfo {
  data_dir: string;
  version: string;
}

export interface ScoredIdea {
  memory: Memory;
  score: number;
  shared: string[];
}

/** The counts of one sync run. */
export interface CloudReport {
  pulled: number;
  pushed: number;
  conflicts: number;
  kept_local: number;
  errors: number;
  last_problem?: string;
  at: string;
}

/** Everything the page shows of the cloud. */
export interface CloudStatus {
  server: string;
  signed_in: boolean;
  email: string | null;
  usage: { items: number; bytes: number } | null;
  limits: { items: number; bytes: number; devices: number } | null;
  /** Whether the account has a key; null without an account record. */
  account_has_key: boolean | null;
  enabled: boolean;
  /** This computer stores the key. */
  has_key: boolean;
  syncing: boolean;
  last_sync_at: string | null;
  last_report: CloudReport | null;
  last_error: string | null;
  /** Changes waiting to be pushed; null unless signed in with a key. */
  pending: number | null;
  /** A pending sign-in, only while signed out. */
  sign_in: { code: string; url: string } | null;
  offline: boolean;
}
