// What the page benchmarks share: the test bridge on a data folder, and the generated data they run on.
//   - startBridge: starts build/bin/cairnstone-bridge on a data folder and a Claude Code folder and gives back
//     its address and a `call(name, args)` for commands;
//   - mapData: today's data of the map benchmark (300 projects, 3,000 chats with ideas, every tenth chat's
//     first idea proposed), written as a Claude Code tree and seeded into the bridge's database;
//   - largeData: the large generated data (cairn-bench-data --scale large: 220 projects and more from its
//     tree, 10,000 chats, 50,000 ideas), the load of a heavy user.

import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function commit() {
  try {
    return execFileSync('git', ['-C', repo, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
  } catch {
    return '?';
  }
}

export async function startBridge(bridgePath, { data, claude, web = join(repo, 'web', 'dist') }) {
  const child = spawn(bridgePath, ['--web', web], {
    env: { ...process.env, CAIRNSTONE_HOME: data, CLAUDE_CONFIG_DIR: claude },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', (l) => ok(l.trim()));
    child.once('exit', (code) => fail(new Error(`bridge ended with ${code}`)));
  });
  const token = new URL(url).searchParams.get('token');
  const once = async (name, args) => {
    const r = await fetch(new URL(`/invoke/${name}`, url), {
      method: 'POST',
      headers: { 'X-Cairnstone-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const body = await r.json();
    if (r.status !== 200) throw new Error(String(body));
    return body;
  };
  const call = async (name, args = {}) => {
    for (let attempt = 0; ; attempt++) {
      try {
        return await once(name, args);
      } catch (error) {
        // The bridge closes idle connections; a call that met a closed one is sent again.
        if (attempt >= 2 || !String(error).includes('fetch failed')) throw new Error(`${name}: ${error}`);
      }
    }
  };
  return { url, call, stop: () => child.kill() };
}

const sessionId = (c) => `00000000-0000-4000-8000-${c.toString(16).padStart(12, '0')}`;

/** Writes the map data's Claude Code tree: one transcript per chat, chats spread over the projects. */
export function writeMapTree(claude, projects, chats) {
  for (let p = 0; p < projects; p++) {
    const cwd = `/srv/cairn-bench/project-${p}`;
    const folder = join(claude, 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
    mkdirSync(folder, { recursive: true });
    for (let c = p; c < chats; c += projects) {
      const id = sessionId(c);
      const at = new Date(Date.parse('2026-12-01T00:00:00Z') + c * 60_000).toISOString();
      const line = (type, message) => JSON.stringify({ isSidechain: false, sessionId: id, type, cwd, timestamp: at, message });
      writeFileSync(
        join(folder, `${id}.jsonl`),
        `${line('user', { role: 'user', content: `Work item ${c} of project ${p}` })}\n${line('assistant', { role: 'assistant', content: [{ type: 'text', text: 'ok' }] })}\n`,
      );
    }
  }
}

/** Seeds 1 to 4 ideas per chat straight into the database (after the import made the chats). */
export function seedMapIdeas(root, data, chats) {
  const rows = [];
  for (let c = 0; c < chats; c++) {
    const session = sessionId(c);
    for (let i = 0; i < 1 + (c % 4); i++) {
      const status = i === 0 && c % 10 === 0 ? 'new' : 'reviewed';
      rows.push(
        `('bench-${c}-${i}', 'Idea ${i} of chat ${c}', '', '', 'project', 'project', (SELECT project_id FROM sessions WHERE id = '${session}'), '${status}', 'claude', '${session}', '2026-12-01T00:00:00Z', '2026-12-01T00:00:00Z')`,
      );
    }
  }
  const sql = `BEGIN; INSERT INTO memories (id, name, description, body, type, scope, project_id, status, author, origin_session, created_at, updated_at) VALUES ${rows.join(',\n')}; COMMIT;`;
  writeFileSync(join(root, 'seed.sql'), sql);
  execFileSync('sqlite3', [join(data, 'cairn.db'), `.read ${join(root, 'seed.sql')}`]);
}

/** The large generated data: cairn.db and its transcripts, written by the data generator into `data`. */
export function largeData(data, generator = join(repo, 'build', 'bin', 'cairn-bench-data')) {
  return execFileSync(generator, ['--scale', 'large', '--db', data], { encoding: 'utf8' }).trim();
}
