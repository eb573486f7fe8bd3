// Records as the program sends them, for tests: every field filled with a plain value, the test's own on top.
import type { Memory } from '../shell/records';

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
