// What the idea drawer computes apart from drawing: the edit form and the record it sends, whether an idea can
// be copied, the labels of its versions and activity, and the name of its memory file.

import type { Translator } from '../i18n/translate';
import { eventLabel } from '../i18n/format';
import type { Edit, Memory } from '../shell/records';

export interface MemoryVersion {
  version: number;
  name: string;
  description: string;
  body: string;
  changed_at: string;
  changed_by: string;
}

export interface MemoryEvent {
  at: string;
  kind: string;
  project: string | null;
  detail: string | null;
}

export interface MemoryDetail {
  memory: Memory;
  versions: MemoryVersion[];
  events: MemoryEvent[];
}

export interface DrawerForm {
  name: string;
  description: string;
  body: string;
  type: string;
  scope: string;
  topic: string;
}

export function formOf(memory: Memory): DrawerForm {
  return {
    name: memory.name,
    description: memory.description,
    body: memory.body,
    type: memory.type,
    scope: memory.scope,
    topic: memory.topic ?? '',
  };
}

/** The edit sent on save: all six fields, the topic as "" when there is none. */
export function editOf(form: DrawerForm): Required<Edit> {
  return {
    name: form.name,
    description: form.description,
    body: form.body,
    type: form.type,
    scope: form.scope,
    topic: form.topic ?? '',
  };
}

/** Only an idea of a project can be copied into another one: not a global idea, not a discarded one. */
export function canCopy(memory: Pick<Memory, 'scope' | 'status'>): boolean {
  return memory.scope !== 'global' && memory.status !== 'archived';
}

/** Who wrote a version: the import (and Claude Code's own memory files), the user, or Claude. */
export function versionAuthorKey(changedBy: string): string {
  if (changedBy === 'import' || changedBy === 'claude-code') return 'author.import';
  if (changedBy === 'user') return 'author.user';
  return 'author.claude';
}

/** The last part of a path, split at "/" or "\" (memory files may come from either kind of system). */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/u);
  return parts[parts.length - 1] || path;
}

/** An activity line after its time: the event's label, its project, and its detail (never a search's). */
export function activityText(t: Translator, event: MemoryEvent): string {
  let text = eventLabel(t, event.kind);
  if (event.project) text += ` · ${event.project}`;
  const detail = event.detail && event.kind !== 'searched' ? detailText(t, event.detail) : '';
  if (detail) text += ` · ${detail}`;
  return text;
}

/**
 * An event's detail in words: the program writes "user" for the person at the window and "scope project -> global"
 * for a change of scope; a removal's "ideas=3" is its own bookkeeping. Anything else (a project's name, another
 * idea's id) is shown as written.
 */
function detailText(t: Translator, detail: string): string {
  if (detail === 'user') return t('author.user');
  const scope = /^scope (\w+) -> (\w+)$/.exec(detail);
  if (scope) return `${t('memory.scope')}: ${t(`scope.${scope[1]}`)} → ${t(`scope.${scope[2]}`)}`;
  if (/^ideas=\d+$/.test(detail)) return '';
  return detail;
}
