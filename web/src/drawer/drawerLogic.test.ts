import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import type { Memory } from '../shell/records';
import { activityText, canCopy, editOf, fileName, formOf, versionAuthorKey } from './drawerLogic';

const t = makeTranslator('en', false);

describe('the drawer', () => {
  it('names who wrote a version', () => {
    const cases: Array<[string, string]> = [
      ['import', 'author.import'],
      ['claude-code', 'author.import'],
      ['user', 'author.user'],
      ['claude', 'author.claude'],
      ['mcp', 'author.claude'],
    ];
    for (const [by, key] of cases) expect(versionAuthorKey(by), by).toBe(key);
  });

  it('shows the last part of a memory file path of either kind of system', () => {
    const cases: Array<[string, string]> = [
      ['/home/u/.claude/projects/x/memory/wal.md', 'wal.md'],
      ['C:\\Users\\u\\.claude\\memory\\wal.md', 'wal.md'],
      ['mixed/dir\\file.md', 'file.md'],
      ['plain.md', 'plain.md'],
    ];
    for (const [path, want] of cases) expect(fileName(path), path).toBe(want);
  });

  it('copies only ideas of a project that are not discarded', () => {
    const cases: Array<[scope: string, status: string, want: boolean]> = [
      ['project', 'reviewed', true],
      ['topic', 'new', true],
      ['project', 'pinned', true],
      ['global', 'reviewed', false],
      ['project', 'archived', false],
    ];
    for (const [scope, status, want] of cases) expect(canCopy({ scope, status }), `${scope} ${status}`).toBe(want);
  });

  it('sends all six fields, the topic as "" when there is none', () => {
    const memory = { name: 'N', description: 'D', body: 'B', type: 'user', scope: 'project', topic: null } as Memory;
    expect(editOf(formOf(memory))).toEqual({ name: 'N', description: 'D', body: 'B', type: 'user', scope: 'project', topic: '' });
  });

  it('writes an activity line in words, without the detail of a search', () => {
    // The drawer showed the program's own words: "reproposed · web · user".
    const cases: Array<[kind: string, project: string | null, detail: string | null, want: string]> = [
      ['edited', 'web', 'scope project -> global', 'Edited · web · Reach: Project → Global'],
      ['searched', null, 'wal journal', 'Found in a search'],
      ['approved', null, 'user', 'Accepted · You'],
      ['reproposed', 'web', 'user', 'Sent back to review · web · You'],
      ['chat_removed', 'web', 'ideas=3', 'Its chat was removed · web'],
      ['copied', 'api', 'web (abc123)', 'Copied · api · web (abc123)'],
      ['teleported', 'api', null, 'teleported · api'],
    ];
    for (const [kind, project, detail, want] of cases) {
      expect(activityText(t, { at: '', kind, project, detail }), kind).toBe(want);
    }
  });
});
