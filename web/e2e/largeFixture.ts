// The browser suite on a heavy user's data: the benchmarks' data generator writes its large set (220 projects,
// 10,000 chats, 50,000 ideas of which about 4,000 are proposed) into the session's scratch data folder, with
// an empty Claude Code folder beside it. The same seed gives the same rows on every run.

import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openSession, type Session } from './fixture';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const GENERATOR = process.env.CAIRN_BENCH_DATA ?? join(repo, 'build', 'bin', 'cairn-bench-data');

/** A session of the browser suite over the large generated data. */
export function openLargeSession(): Promise<Session> {
  return openSession(
    () => {},
    {},
    (data) => execFileSync(GENERATOR, ['--scale', 'large', '--db', data], { stdio: 'ignore' }),
  );
}
