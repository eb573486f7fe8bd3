// Where the page's own start goes in Debian's Chromium on the small generated data: a CPU profile from the
// navigation to the map's canvas and 300 ms more, summed by function (self time, the first load a warm-up), and per
// load the moments the `overview` and `cairn_map` answers arrived and the first paints. A benchmark, not a test:
// nothing runs it in CI.
//
//   cd web && node bench/startProfile.mjs [path/to/cairnstone-bridge]
//   WEB_DIR=a built page (default build/web-dist), DATA=a cairn-bench-data folder (copied; else --scale small),
//   TOP=rows of the self-time list (default 25)

import { cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';
import { commit, repo, startBridge } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const web = process.env.WEB_DIR ?? join(repo, 'build', 'web-dist');
const RUNS = Number(process.env.RUNS ?? 5);

async function main() {
  console.log(`start profile: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}, load ${loadavg().map((n) => n.toFixed(1)).join(' ')}`);
  const root = mkdtempSync(join(tmpdir(), 'cairn-start-profile-'));
  const data = join(root, 'data');
  const claude = join(root, 'claude');
  mkdirSync(join(claude, 'projects'), { recursive: true });
  if (process.env.DATA) cpSync(process.env.DATA, data, { recursive: true });
  else execFileSync(join(repo, 'build', 'bin', 'cairn-bench-data'), ['--scale', 'small', '--db', data]);
  const bridge = await startBridge(bridgePath, { data, claude, web });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  const self = new Map();
  try {
    await bridge.call('finish_onboarding');
    await bridge.call('finish_tour');
    for (let run = 0; run < RUNS; run++) {
      const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US' });
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      await page.goto(bridge.url);
      await page.locator('[data-screen="map"][data-mode="map"] canvas').first().waitFor({ timeout: 60_000 });
      await page.waitForTimeout(300);
      const { profile } = await cdp.send('Profiler.stop');
      const marks = await page.evaluate(() => {
        const at = (name) => performance.getEntriesByType('resource').find((e) => e.name.includes(`/invoke/${name}`))?.responseEnd ?? NaN;
        const paint = performance.getEntriesByType('paint').map((e) => `${e.name} ${e.startTime.toFixed(0)}`);
        return `loaded ${performance.timing.loadEventEnd - performance.timing.navigationStart}; overview ${at('overview').toFixed(0)}; cairn_map ${at('cairn_map').toFixed(0)}; ${paint.join(', ')}`;
      });
      console.log(`  run ${run + 1}: ${marks}`);
      if (run === 0) continue;  // warm-up
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      const dt = profile.timeDeltas;
      for (let i = 0; i < profile.samples.length; i++) {
        const n = byId.get(profile.samples[i]);
        const f = n.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
      }
      await context.close();
    }
  } finally {
    await browser.close();
    bridge.stop();
    rmSync(root, { recursive: true, force: true });
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`self time over ${RUNS - 1} warm runs, ms a run (of ${(total / (RUNS - 1)).toFixed(0)} sampled):`);
  for (const [key, ms] of [...self].filter(([k]) => !k.startsWith('(idle)')).sort((a, b) => b[1] - a[1]).slice(0, Number(process.env.TOP ?? 25)))
    console.log(`  ${(ms / (RUNS - 1)).toFixed(1).padStart(7)}  ${key}`);
}

await main();
