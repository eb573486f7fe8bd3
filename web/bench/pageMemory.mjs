// What the page's script heap holds in Debian's Chromium on the large generated data, at rest on the map and
// after visiting the inbox, the map, the map's table and the map again (the visits of bench/window_bench), each
// after a full collection: what a screen not shown still keeps. A benchmark, not a test: nothing runs it in CI.
//
//   cd web && node bench/pageMemory.mjs [path/to/cairnstone-bridge]
//   WEB_DIR=a built page (default build/web-dist), LARGE_DATA=a folder the generator wrote before (copied, never
//   changed; else the generator runs), SNAPSHOT=a file for the heap snapshot after the visits (and FILE.rest for the one at rest)

import { cpSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { commit, largeData, repo, startBridge } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const web = process.env.WEB_DIR ?? join(repo, 'build', 'web-dist');
const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`;

async function heapAfterCollection(cdp) {
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

async function snapshot(cdp, path) {
  const chunks = [];
  const take = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', take);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', take);
  writeFileSync(path, chunks.join(''));
}

async function main() {
  console.log(`page memory: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}, load ${loadavg().map((n) => n.toFixed(1)).join(' ')}`);
  const root = mkdtempSync(join(tmpdir(), 'cairn-page-memory-'));
  const data = join(root, 'data');
  const claude = join(root, 'claude');
  mkdirSync(join(claude, 'projects'), { recursive: true });
  if (process.env.LARGE_DATA) cpSync(process.env.LARGE_DATA, data, { recursive: true });
  else largeData(data);
  const bridge = await startBridge(bridgePath, { data, claude, web });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  try {
    await bridge.call('finish_onboarding');
    await bridge.call('finish_tour');
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US' });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await page.goto(bridge.url);
    await page.locator('[data-screen="map"][data-mode="map"]').waitFor({ timeout: 120_000 });
    await page.waitForTimeout(8000);
    const rest = await heapAfterCollection(cdp);
    console.log(`  at rest on the map:      ${mib(rest)}`);
    if (process.env.SNAPSHOT) await snapshot(cdp, `${process.env.SNAPSHOT}.rest`);
    const visits = [
      ['inbox', () => page.locator('[data-tour="nav-inbox"]').click(), '.review-card'],
      ['map', () => page.locator('[data-tour="nav-map"]').click(), '[data-screen="map"][data-mode="map"]'],
      ['table', () => page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Table' }).click(), '.table-row'],
      ['map again', () => page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Map' }).click(), '[data-screen="map"][data-mode="map"]'],
    ];
    for (const [name, act, shown] of visits) {
      await act();
      await page.locator(shown).first().waitFor({ timeout: 120_000 });
      await page.waitForTimeout(3000);
      console.log(`  after ${name.padEnd(18)} ${mib(await heapAfterCollection(cdp))}`);
    }
    await page.waitForTimeout(5000);
    const after = await heapAfterCollection(cdp);
    console.log(`  5 s after the visits:    ${mib(after)} (${mib(after - rest)} over the rest)`);
    if (process.env.SNAPSHOT) await snapshot(cdp, process.env.SNAPSHOT);
    await context.close();
  } finally {
    await browser.close();
    bridge.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
