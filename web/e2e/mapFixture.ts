// A Claude Code folder with a few projects and chats for the map's browser tests, imported by the program's
// real import. Ideas that come from a chat are written by the sibling executable, not by the page's commands:
// the fixture creates them through the bridge and then marks their origin chat (and, for proposed ones, their
// status) in cairn.db directly, as that executable would. The projects' folders are named, never made: the
// import takes a working directory under the system's temp folder for a scratch project and skips it.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Bridge } from './harness';

export interface FixtureChat {
  id: string;
  title: string;
  /** Minutes before the fixture's base time of the chat's last message. */
  ago: number;
  accepted: number;
  proposed?: number;
}

export interface FixtureProject {
  name: string;
  chats: FixtureChat[];
}

/** Claude Code's folder name for a working directory: every character but an ASCII letter or digit is "-". */
function folderName(cwd: string): string {
  return cwd.replace(/[^A-Za-z0-9]/g, '-');
}

function uuid(n: number): string {
  const hex = n.toString(16).padStart(12, '0');
  return `00000000-0000-4000-8000-${hex}`;
}

const BASE = Date.parse('2026-12-14T09:00:00Z');

export function writeClaudeTree(claude: string, workRoot: string, projects: FixtureProject[]): void {
  for (const project of projects) {
    const cwd = `${workRoot}/${project.name}`;
    const folder = join(claude, 'projects', folderName(cwd));
    mkdirSync(folder, { recursive: true });
    for (const chat of project.chats) {
      const at = (minutes: number) => new Date(BASE - minutes * 60_000).toISOString();
      const line = (type: string, minutes: number, message: unknown) =>
        JSON.stringify({ isSidechain: false, sessionId: chat.id, type, cwd, timestamp: at(minutes), message });
      const text = [
        line('user', chat.ago + 5, { role: 'user', content: chat.title }),
        line('assistant', chat.ago, {
          role: 'assistant',
          model: 'claude-sonnet-4-5',
          content: [{ type: 'text', text: 'Done.' }],
          usage: { input_tokens: 10, output_tokens: 5, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
        }),
      ].join('\n');
      writeFileSync(join(folder, `${chat.id}.jsonl`), `${text}\n`);
    }
  }
}

export function sql(data: string, statement: string): string {
  return execFileSync('sqlite3', [join(data, 'cairn.db'), statement], { encoding: 'utf8' });
}

const quote = (text: string) => `'${text.replace(/'/g, "''")}'`;

/** Creates a chat's ideas through the bridge, then marks where they came from as the sibling would. */
export async function seedIdeas(bridge: Bridge, data: string, projectId: number, chat: FixtureChat): Promise<string[]> {
  const ids: string[] = [];
  const total = chat.accepted + (chat.proposed ?? 0);
  for (let i = 0; i < total; i++) {
    const memory = (await bridge.call('create_memory', {
      projectId,
      edit: { name: `${chat.title} idea ${i + 1}`, description: 'From the fixture', body: 'A fixture idea.', type: 'project', scope: 'project' },
    })) as { id: string };
    ids.push(memory.id);
    const status = i < chat.accepted ? 'reviewed' : 'new';
    sql(data, `UPDATE memories SET origin_session = ${quote(chat.id)}, status = ${quote(status)}, author = 'claude' WHERE id = ${quote(memory.id)}`);
  }
  return ids;
}

let serial = 1;
export function chatId(): string {
  return uuid(serial++);
}

/** Writes the tree, imports it and seeds every chat's ideas; answers the projects' ids by name. */
export async function buildMap(
  bridge: Bridge,
  home: { data: string; claude: string },
  workRoot: string,
  projects: FixtureProject[],
): Promise<Map<string, number>> {
  writeClaudeTree(home.claude, workRoot, projects);
  await bridge.call('refresh_import');
  const overview = (await bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  const ids = new Map(overview.projects.map((p) => [p.name, p.id]));
  for (const project of projects) {
    const id = ids.get(project.name);
    if (id === undefined) throw new Error(`the import did not see ${project.name}`);
    for (const chat of project.chats) await seedIdeas(bridge, home.data, id, chat);
  }
  return ids;
}
