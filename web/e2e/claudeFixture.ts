// Claude Code folders for the browser suites, laid out as Claude Code lays them out (one folder per working
// directory, a transcript per session with its token usage, memory files in the folder's `memory`), for the
// program's real import and usage scan to read. Also the small tree the review suite shares.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Claude Code's folder name for a working directory: every character but an ASCII letter or digit is "-". */
export function folderName(cwd: string): string {
  return cwd.replace(/[^A-Za-z0-9]/g, '-');
}

export interface Turn {
  at: string;
  prompt: string;
  output: number;
  input: number;
  cacheRead?: number;
}

export function writeChat(claude: string, cwd: string, id: string, title: string, turns: Turn[]): void {
  const folder = join(claude, 'projects', folderName(cwd));
  mkdirSync(folder, { recursive: true });
  const lines: unknown[] = [];
  turns.forEach((turn, i) => {
    const base = { isSidechain: false, sessionId: id, cwd, timestamp: turn.at };
    lines.push({ ...base, type: 'user', message: { role: 'user', content: turn.prompt } });
    lines.push({
      ...base,
      type: 'assistant',
      message: {
        id: `msg_${id}_${i}`,
        role: 'assistant',
        model: 'claude-sonnet-4-5',
        content: [{ type: 'text', text: 'Done.' }],
        usage: { input_tokens: turn.input, output_tokens: turn.output, cache_creation_input_tokens: 0, cache_read_input_tokens: turn.cacheRead ?? 0 },
      },
    });
  });
  lines.push({ type: 'custom-title', customTitle: title, sessionId: id });
  writeFileSync(join(folder, `${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

/** A memory file; its description is its name unless one is given. */
export function writeMemory(
  claude: string,
  cwd: string,
  file: string,
  name: string,
  type: string,
  body: string,
  description = name,
): void {
  const folder = join(claude, 'projects', folderName(cwd), 'memory');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, file), `---\nname: ${name}\ndescription: ${description}\ntype: ${type}\n---\n\n${body}\n`);
}

/** Noon UTC of the day `n` days before today: inside every period and the same local day here. */
export function daysAgo(n: number): string {
  const d = new Date();
  d.setUTCHours(12, 0, 0, 0);
  d.setUTCDate(d.getUTCDate() - n);
  return d.toISOString().replace('.000Z', 'Z');
}

export interface FixtureChat {
  id: string;
  cwd: string;
  title: string;
  prompt: string;
  at: string;
}

/** Two projects with one chat each, and one memory file in the first. */
export const CHATS: FixtureChat[] = [
  {
    id: '0b6f4c1e-7d2a-4e39-9a51-3c8e2f1d4a60',
    cwd: '/home/dev/web',
    title: 'Fix the flaky build',
    prompt: 'The build fails one run in three',
    at: '2026-12-01T09:00:00Z',
  },
  {
    id: '5d2e8a47-1c3b-4f96-b0e2-7a9c4d1f8e23',
    cwd: '/home/dev/api',
    title: 'Speed up the search',
    prompt: 'Search takes two seconds',
    at: '2026-12-02T09:00:00Z',
  },
];

export const MEMORY_FILE = {
  cwd: '/home/dev/web',
  file: 'release_checklist.md',
  name: 'Release checklist',
  description: 'Steps before tagging a release',
  body: '- Run the whole suite\n- Update the **changelog**\n- Tag with `git tag -s`',
};

export function writeClaudeTree(claude: string): void {
  for (const chat of CHATS) {
    writeChat(claude, chat.cwd, chat.id, chat.title, [{ at: chat.at, prompt: chat.prompt, output: 5, input: 10 }]);
  }
  const { cwd, file, name, body, description } = MEMORY_FILE;
  writeMemory(claude, cwd, file, name, 'project', body, description);
}
