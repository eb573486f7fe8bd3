// A small Claude Code folder for the browser suites: two projects with one chat each and one memory file, in
// the layout Claude Code writes (one folder per working directory, a transcript per session, memory files in
// the folder's `memory`). The program's real import reads it.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Claude Code's folder name for a working directory: every character but an ASCII letter or digit is "-". */
export function claudeFolderName(cwd: string): string {
  return [...cwd].map((c) => (/[A-Za-z0-9]/.test(c) ? c : '-')).join('');
}

export interface FixtureChat {
  id: string;
  cwd: string;
  title: string;
  prompt: string;
  at: string;
}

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

export function writeClaudeTree(claudeDir: string): void {
  for (const chat of CHATS) {
    const folder = join(claudeDir, 'projects', claudeFolderName(chat.cwd));
    mkdirSync(folder, { recursive: true });
    const lines = [
      { type: 'user', isSidechain: false, sessionId: chat.id, cwd: chat.cwd, timestamp: chat.at, message: { role: 'user', content: chat.prompt } },
      {
        type: 'assistant',
        isSidechain: false,
        sessionId: chat.id,
        cwd: chat.cwd,
        timestamp: chat.at,
        message: { role: 'assistant', id: `msg_${chat.id.slice(0, 8)}`, model: 'claude-sonnet-4-5', content: 'Looking.', usage: { input_tokens: 10, output_tokens: 5 } },
      },
      { type: 'custom-title', customTitle: chat.title, sessionId: chat.id },
    ];
    writeFileSync(join(folder, `${chat.id}.jsonl`), lines.map((line) => JSON.stringify(line)).join('\n') + '\n');
  }
  const memory = join(claudeDir, 'projects', claudeFolderName(MEMORY_FILE.cwd), 'memory');
  mkdirSync(memory, { recursive: true });
  writeFileSync(
    join(memory, MEMORY_FILE.file),
    `---\nname: ${MEMORY_FILE.name}\ndescription: ${MEMORY_FILE.description}\ntype: project\n---\n\n${MEMORY_FILE.body}\n`,
  );
}
