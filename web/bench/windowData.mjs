// Writes today's map data as mapSpeed.mjs makes it (300 projects, 3,000 chats imported from a Claude Code tree,
// 7,500 ideas of which every tenth chat's first is proposed, 60 links, 150 shared chats) into a folder that the
// real-window benchmark (bench/window_page_bench.cpp) copies: DIR/cairn.db and the tree DIR/claude.
//
//   node web/bench/windowData.mjs DIR [path/to/cairnstone-bridge]

import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repo, seedMapIdeas, startBridge, writeMapTree } from './benchBridge.mjs';

const [dir, bridgePath = join(repo, 'build', 'bin', 'cairnstone-bridge')] = process.argv.slice(2);
if (!dir) throw new Error('usage: node windowData.mjs DIR [bridge]');
if (existsSync(join(dir, 'cairn.db'))) {
  console.log(`map data: ${dir} holds it already`);
} else {
  const PROJECTS = 300;
  const CHATS = 3000;
  const claude = join(dir, 'claude');
  mkdirSync(join(claude, 'projects'), { recursive: true });
  writeMapTree(claude, PROJECTS, CHATS);
  const bridge = await startBridge(bridgePath, { data: dir, claude });
  try {
    await bridge.call('refresh_import');
    seedMapIdeas(dir, dir, CHATS);
    for (let i = 0; i < 60; i++) await bridge.call('link_projects', { a: 1 + i * 5, b: 2 + i * 5 });
    for (let c = 0; c < 150; c++) {
      const id = `00000000-0000-4000-8000-${(c * 7 + 1).toString(16).padStart(12, '0')}`;
      await bridge.call('share_chat', { id, targets: [1 + ((c * 13) % PROJECTS)] }).catch(() => {});
    }
    // One file: the window benchmark copies cairn.db alone.
    await bridge.call('finish_onboarding');
  } finally {
    bridge.stop();
  }
  console.log(`map data: written to ${dir}`);
}
