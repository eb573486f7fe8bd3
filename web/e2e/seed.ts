// Rows only the sibling executable writes (ideas Claude proposes, with the chat they came from) are put into
// the scratch database directly, with Debian's sqlite3, the way that process would leave them.

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const quote = (value: string | number | null) =>
  value === null ? 'NULL' : typeof value === 'number' ? String(value) : `'${value.replaceAll("'", "''")}'`;

export function sql(dataDir: string, statement: string): string {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(dataDir, 'cairn.db'), statement], { encoding: 'utf8' });
}

export interface Proposed {
  id: string;
  name: string;
  description: string;
  body: string;
  type: string;
  /** The working directory of the project the idea belongs to. */
  root: string;
  chat: string | null;
  createdAt: string;
}

export function seedProposed(dataDir: string, ideas: Proposed[]): void {
  const rows = ideas.map(
    (idea) =>
      `(${[idea.id, idea.name, idea.description, idea.body, idea.type, 'project'].map(quote).join(', ')}, ` +
      `(SELECT id FROM projects WHERE root = ${quote(idea.root)}), 'new', 'claude', ${quote(idea.chat)}, ` +
      `${quote(idea.createdAt)}, ${quote(idea.createdAt)})`,
  );
  sql(
    dataDir,
    'INSERT INTO memories (id, name, description, body, type, scope, project_id, status, author, origin_session, ' +
      `created_at, updated_at) VALUES ${rows.join(', ')};`,
  );
}
