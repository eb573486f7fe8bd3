// Records as the program sends them, for tests: every field filled with a plain value, the test's own on top.
import type { CloudStatus, Memory } from '../shell/records';

export function memoryRecord(over: Partial<Memory> = {}): Memory {
  const now = new Date().toISOString();
  return {
    id: 'm1',
    name: 'Idea',
    description: '',
    body: '',
    type: 'feedback',
    scope: 'project',
    topic: null,
    project_id: null,
    project_name: null,
    status: 'reviewed',
    author: 'claude',
    origin_session: null,
    source_path: null,
    created_at: now,
    updated_at: now,
    use_count: 0,
    ...over,
  };
}

/** A signed-out computer with nothing pending, the test's own fields on top. */
export function cloudStatusRecord(over: Partial<CloudStatus> = {}): CloudStatus {
  return {
    server: 'http://127.0.0.1:9',
    signed_in: false,
    email: null,
    usage: null,
    limits: null,
    account_has_key: null,
    enabled: false,
    has_key: false,
    syncing: false,
    last_sync_at: null,
    last_report: null,
    last_error: null,
    pending: null,
    sign_in: null,
    offline: false,
    ...over,
  };
}
