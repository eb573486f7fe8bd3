// The cost of one drawing of the map's canvas, in Debian's Chromium (headless, no GPU: the software raster the
// benchmark's frames pay), on the scene the page builds for the large data, at the fitted view and zoomed in 2 to
// 16 times about the box's centre; with each layer left out in turn, to see what it costs. Repeatable where
// frame times are not: the same scene, the same views, the median of several drawings each.
//
//   cd web && LARGE_DB=dir node bench/mapDraw.mjs [path/to/cairnstone-bridge]
//   REPS=7  WEB_DIR=dir (the page that builds the scene; the drawing is always this checkout's canvas.ts)

import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { commit, repo, startBridge } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const REPS = Number(process.env.REPS ?? 7);
const root = mkdtempSync(join(tmpdir(), 'cairn-map-draw-'));
// Gone however the run ends: it holds a copy of the database.
process.on('exit', () => rmSync(root, { recursive: true, force: true }));
const db = join(root, 'db');
// The map needs the database alone (its transcripts are gigabytes once copied).
mkdirSync(db);
cpSync(join(process.env.LARGE_DB, 'cairn.db'), join(db, 'cairn.db'));
mkdirSync(join(root, 'claude', 'projects'), { recursive: true });
const bundle = join(root, 'draw.js');
execFileSync(join(repo, 'web', 'node_modules', '.bin', 'rolldown'), [join(repo, 'web', 'bench', 'mapDraw.entry.ts'), '--format', 'iife', '--file', bundle], { stdio: 'ignore' });

console.log(`map canvas drawing: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}`);
console.log(`Chromium headless, no GPU; load ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
const bridge = await startBridge(bridgePath, { data: db, claude: join(root, 'claude'), ...(process.env.WEB_DIR ? { web: process.env.WEB_DIR } : {}) });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
try {
  await bridge.call('finish_onboarding');
  await bridge.call('finish_tour');
  const page = await (await browser.newContext({ viewport: { width: 1240, height: 820 }, bypassCSP: true })).newPage();
  await page.goto(bridge.url);
  await page.waitForFunction(() => document.querySelector('canvas.map-canvas')?.mapScene?.clusters.length > 0, null, { timeout: 120_000 });
  await page.waitForTimeout(1500);
  await page.addScriptTag({ content: readFileSync(bundle, 'utf8') });
  const rows = await page.evaluate((reps) => {
    const c = document.querySelector('canvas.map-canvas');
    return window.mapDraw(c.mapScene, c.mapView, c.clientWidth, c.clientHeight, reps);
  }, REPS);
  const s = await page.evaluate(() => {
    const { mapScene: x } = document.querySelector('canvas.map-canvas');
    return `${x.clusters.length} projects, ${x.chats.length} chats, ${x.shares.length} shares, ${x.glows.length} glows, ${x.frames.length} frames`;
  });
  console.log(`scene: ${s}`);
  const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
  for (const r of rows.filter((r) => r.variant === 'all')) console.log(`zoom x${r.zoom}: ${r.arrows} share arrows on screen, ${Math.round(r.length)} px long`);
  for (const r of rows) console.log(`zoom x${String(r.zoom).padEnd(2)} k ${r.k.toFixed(3)}  ${r.variant.padEnd(10)} median ${median(r.ms).toFixed(1).padStart(6)} ms  (min ${Math.min(...r.ms).toFixed(1)}, max ${Math.max(...r.ms).toFixed(1)})`);
} finally {
  await browser.close();
  bridge.stop();
  rmSync(root, { recursive: true, force: true });
}
