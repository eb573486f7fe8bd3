// The map page's speed in Debian's Chromium on generated data: 300 projects, 3,000 chats with ideas, 60 links
// and 150 shares, served by the test bridge with the real commands. Prints the time from the `cairn_map`
// answer to the first frame that shows every project, and frame times while panning, zooming and while the
// springs settle after a project was thrown (motion allowed). A benchmark, not a test: nothing runs it in CI.
//
//   cd web && npm run build && node bench/mapSpeed.mjs [path/to/cairnstone-bridge]
//
// Data is seeded (fixed ids and counts); each figure is the median of three page loads, frame figures the
// 50th and 95th percentile of the frame intervals of all loads.

import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { commit, repo, seedMapIdeas, startBridge, writeMapTree } from './benchBridge.mjs';
const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const PROJECTS = 300;
const CHATS = 3000;
const RUNS = Number(process.env.RUNS ?? 3);

const root = mkdtempSync(join(tmpdir(), 'cairn-map-bench-'));
const data = join(root, 'data');
const claude = join(root, 'claude');
mkdirSync(join(claude, 'projects'), { recursive: true });

function header() {
  console.log(`map page speed: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}`);
  console.log(`data: ${PROJECTS} projects, ${CHATS} chats, 60 links, 150 shares; viewport 1240x820; Chromium headless`);
}

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (list) => percentile(list, 50);

async function frames(page, action) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__recording) requestAnimationFrame(tick);
    };
    window.__recording = true;
    requestAnimationFrame(tick);
  });
  await action();
  return page.evaluate(() => {
    window.__recording = false;
    return window.__frames.slice(1);
  });
}

async function main() {
  header();
  writeMapTree(claude, PROJECTS, CHATS);
  const bridge = await startBridge(bridgePath, { data, claude });
  try {
    await bridge.call('finish_onboarding');
    await bridge.call('finish_tour');
    await bridge.call('refresh_import');
    seedMapIdeas(root, data, CHATS);
    for (let i = 0; i < 60; i++) await bridge.call('link_projects', { a: 1 + i * 5, b: 2 + i * 5 });
    for (let c = 0; c < 150; c++) {
      const id = `00000000-0000-4000-8000-${(c * 7 + 1).toString(16).padStart(12, '0')}`;
      await bridge.call('share_chat', { id, targets: [1 + ((c * 13) % PROJECTS)] }).catch(() => {});
    }
    const map = await bridge.call('cairn_map', { filter: { days: null, include_empty: false } });
    console.log(`cairn_map: ${map.projects.length} projects, ${map.chats.length} chats, ${map.shares.length} shares`);

    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
    const first = [];
    const pan = [];
    const zoom = [];
    const settle = [];
    for (let run = 0; run < RUNS; run++) {
      const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US', reducedMotion: 'no-preference' });
      const page = await context.newPage();
      await page.addInitScript((count) => {
        // The first frame that shows every project, measured from the end of the map's answer.
        const watch = () => {
          if (document.querySelectorAll('[data-project-tag]').length >= count && document.querySelector('[data-world]')?.getAttribute('transform')) {
            const answer = performance.getEntriesByType('resource').find((e) => e.name.includes('/invoke/cairn_map'));
            window.__firstFrame = answer ? performance.now() - answer.responseEnd : -1;
            return;
          }
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      }, PROJECTS);
      await page.goto(bridge.url);
      await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: 60_000 });
      first.push(await page.evaluate(() => window.__firstFrame));
      console.log(`  run ${run + 1}: first frame ${first.at(-1).toFixed(1)} ms`);
      await page.waitForTimeout(1000);
      // A pan starts on empty background: a press on a project, a chat or a frame would drag that instead.
      const free = await page.evaluate(() => {
        const taken = '[data-cluster], [data-frame], g[data-chat], [data-project-tag], [data-chat-tag], [data-group-tag], [data-share-hit], button, .map-toolbar, .map-dock, .map-zoom';
        for (let y = 700; y > 200; y -= 10)
          for (let x = 700; x < 1100; x += 10) {
            const e = document.elementFromPoint(x, y);
            if (e?.closest('.map-box') && !e.closest(taken)) return { x, y };
          }
        return null;
      });
      if (!free) throw new Error('no empty background to pan from');
      pan.push(
        ...(await frames(page, async () => {
          await page.mouse.move(free.x, free.y);
          await page.mouse.down();
          for (let i = 0; i < 60; i++) await page.mouse.move(free.x - i * 4, free.y - i * 2);
          await page.mouse.up();
        })),
      );
      console.log(`  run ${run + 1}: panned`);
      zoom.push(
        ...(await frames(page, async () => {
          await page.mouse.move(700, 450);
          for (let i = 0; i < 30; i++) await page.mouse.wheel(0, i < 15 ? -40 : 40);
        })),
      );
      console.log(`  run ${run + 1}: zoomed`);
      const tag = page.locator('[data-project-tag]').nth(10);
      const box = await tag.boundingBox();
      settle.push(
        ...(await frames(page, async () => {
          if (box) {
            await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
            await page.mouse.down();
            for (let i = 0; i < 10; i++) await page.mouse.move(box.x + 20 + i * 8, box.y + 20 + i * 6);
            await page.keyboard.press('Escape');
            await page.mouse.up();
          }
          await page.waitForTimeout(1500);
        })),
      );
      await context.close();
    }
    await browser.close();
    const fmt = (n) => n.toFixed(1);
    console.log(`first frame after the map's answer: median ${fmt(median(first))} ms (runs ${first.map(fmt).join(', ')}); goal < 200 ms`);
    for (const [name, list] of [['pan', pan], ['wheel zoom', zoom], ['springs settling', settle]]) {
      console.log(`${name}: ${list.length} frames, p50 ${fmt(percentile(list, 50))} ms, p95 ${fmt(percentile(list, 95))} ms; goal p95 < 16.7 ms`);
    }
  } finally {
    bridge.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
