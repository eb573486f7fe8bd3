// The map page's speed in Debian's Chromium on two sets of generated data, served by the test bridge with the
// real commands:
//   medium: 300 projects, 3,000 chats with ideas, 60 links and 150 shares (made here);
//   large:  `cairn-bench-data --scale large` (263 projects, about 10,000 chats, 50,000 ideas), a heavy user.
// For each it prints the time from the `cairn_map` answer to the first frame that shows every project, as the
// frame begins and once it is painted (and how long the layout worker took of it, from being given the projects
// to its answer), frame
// times while panning, wheel zooming and while the springs settle, the time one pointer move blocks the page
// after the map fell asleep, and how many projects "Fit" shows. A benchmark, not a test: nothing runs it in CI.
//
//   cd web && npm run build && node bench/mapSpeed.mjs [path/to/cairnstone-bridge]
//   DATA=medium,large (default both)  RUNS=3  IDLE_MS=21000  SHOTS=dir (screenshots of each load)
//   LARGE_DB=dir (a database `cairn-bench-data --scale large --db dir` wrote before, instead of writing one)
//   WEB_DIR=dir (another build of the page, e.g. an older commit's, for a before/after pair; default web/dist)
//
// Each first-frame figure is the median of the page loads, frame figures the 50th and 95th percentile of the
// frame intervals of all loads.

import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { commit, repo, seedMapIdeas, startBridge, writeMapTree } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const PROJECTS = 300;
const CHATS = 3000;
const RUNS = Number(process.env.RUNS ?? 3);
const IDLE_MS = Number(process.env.IDLE_MS ?? 21_000);
const SETS = (process.env.DATA ?? 'medium,large').split(',');
const SHOTS = process.env.SHOTS ?? null;
const web = process.env.WEB_DIR ? { web: process.env.WEB_DIR } : {};
const generator = join(repo, 'build', 'bin', 'cairn-bench-data');

const root = mkdtempSync(join(tmpdir(), 'cairn-map-bench-'));
const data = join(root, 'data');
const claude = join(root, 'claude');
mkdirSync(join(claude, 'projects'), { recursive: true });

function header() {
  console.log(`map page speed: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}`);
  console.log(`viewport 1240x820; Chromium headless, no GPU; load ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
}

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (list) => percentile(list, 50);

// The page's main-thread work in frames that took longer than 50 ms (long animation frames: script, style,
// layout and paint together), for each phase: a count that depends less on the machine's load than frame
// intervals, which also hold the time the page waited for a processor.
const longFrames = { pan: [], 'wheel zoom': [], 'springs settling': [] };
const byKind = (list) => {
  const out = {};
  for (const e of list) (out[e.by] ??= []).push(e);
  return out;
};

async function frames(page, action, phase) {
  await page.evaluate(() => {
    window.__loaf = [];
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
  const { frames: list, loaf } = await page.evaluate(() => {
    window.__recording = false;
    return { frames: window.__frames.slice(1), loaf: window.__loaf };
  });
  if (phase) longFrames[phase].push(...loaf);
  return list;
}

/** The medium set: a Claude Code tree imported through the bridge, then ideas, links and shares. */
async function medium() {
  writeMapTree(claude, PROJECTS, CHATS);
  const bridge = await startBridge(bridgePath, { data, claude, ...web });
  await bridge.call('finish_onboarding');
  await bridge.call('finish_tour');
  await bridge.call('refresh_import');
  seedMapIdeas(root, data, CHATS);
  for (let i = 0; i < 60; i++) await bridge.call('link_projects', { a: 1 + i * 5, b: 2 + i * 5 });
  for (let c = 0; c < 150; c++) {
    const id = `00000000-0000-4000-8000-${(c * 7 + 1).toString(16).padStart(12, '0')}`;
    await bridge.call('share_chat', { id, targets: [1 + ((c * 13) % PROJECTS)] }).catch(() => {});
  }
  return bridge;
}

/** The large set: the benchmarks' own generator writes the database of a heavy user. */
async function large() {
  const db = join(root, 'large');
  // LARGE_DB: a folder the generator wrote before, copied so each run starts from the same data.
  if (process.env.LARGE_DB) {
    // The database alone: the map reads nothing else, and the generated transcripts are gigabytes once copied.
    mkdirSync(db, { recursive: true });
    cpSync(join(process.env.LARGE_DB, 'cairn.db'), join(db, 'cairn.db'));
  } else execFileSync(generator, ['--scale', 'large', '--db', db], { stdio: ['ignore', 'ignore', 'inherit'] });
  // A Claude Code tree of its own, empty: the page imports on every visit, and the medium set's tree would
  // add its projects to this database.
  const tree = join(root, 'large-claude');
  mkdirSync(join(tree, 'projects'), { recursive: true });
  const bridge = await startBridge(bridgePath, { data: db, claude: tree, ...web });
  await bridge.call('finish_onboarding');
  await bridge.call('finish_tour');
  return bridge;
}

/** One set: page loads in Chromium with every figure. */
async function measure(name, bridge, browser) {
  for (const key of Object.keys(longFrames)) longFrames[key] = [];
  const map = await bridge.call('cairn_map', { filter: { days: null, include_empty: false } });
  const count = map.projects.length;
  console.log(`\n== ${name}: cairn_map ${map.projects.length} projects, ${map.chats.length} chats, ${map.links.length} links, ${map.shares.length} shares`);
  const first = [];
  const painted = [];
  const worker = [];
  const pan = [];
  const zoom = [];
  const notches = [];
  const settle = [];
  const idle = [];
  const fits = [];
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US', reducedMotion: 'no-preference' });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.log(`  page error: ${e.message}`));
    await page.addInitScript(() => {
      window.__loaf = [];
      try {
        // Each with what started its longest script: an animation frame's callback (the map's drawing) or a
        // timer, an event, a promise (the page's renders).
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            const top = [...e.scripts].sort((a, b) => b.duration - a.duration)[0];
            window.__loaf.push({ duration: e.duration, by: top ? top.invokerType : 'rendering' });
          }
        }).observe({ type: 'long-animation-frame' });
      } catch {}
    });
    await page.addInitScript(() => {
      // When the layout worker is given the projects and when it answers: its share of the first frame.
      window.__worker = [];
      const Base = window.Worker;
      window.Worker = class extends Base {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', () => window.__worker.push(['answered', performance.now()]));
        }
        postMessage(...args) {
          window.__worker.push(['asked', performance.now()]);
          super.postMessage(...args);
        }
      };
    });
    await page.addInitScript((count) => {
      // The first frame that shows every project, measured from the end of the map's answer: as its frame
      // begins, and once the browser has laid out and painted it (the task after the frame), so work moved
      // from the page's script into the frame's own style and layout shows.
      const watch = () => {
        const canvas = document.querySelector('canvas.map-canvas');
        if (canvas?.mapScene?.clusters.length >= count && document.querySelectorAll('[data-project-tag]').length >= count) {
          const answer = performance.getEntriesByType('resource').find((e) => e.name.includes('/invoke/cairn_map'));
          const since = () => (answer ? performance.now() - answer.responseEnd : -1);
          window.__firstFrame = since();
          setTimeout(() => (window.__firstPainted = since()), 0);
          return;
        }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    }, count);
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__firstPainted !== undefined, null, { timeout: 120_000, polling: 100 });
    first.push(await page.evaluate(() => window.__firstFrame));
    painted.push(await page.evaluate(() => window.__firstPainted));
    const placing = await page.evaluate(() => {
      const asked = window.__worker.find(([what]) => what === 'asked')?.[1];
      const answered = window.__worker.find(([what]) => what === 'answered')?.[1];
      return asked === undefined || answered === undefined ? null : answered - asked;
    });
    if (placing !== null) worker.push(placing);
    console.log(`  run ${run + 1}: first frame ${first.at(-1).toFixed(1)} ms, painted ${painted.at(-1).toFixed(1)} ms${placing === null ? '' : ` (the layout worker asked -> answered ${placing.toFixed(1)} ms)`}`);
    await page.waitForTimeout(1000);
    // How many projects the fitted view shows, below the toolbar.
    fits.push(
      await page.evaluate(() => {
        const canvas = document.querySelector('canvas.map-canvas');
        const { mapScene: scene, mapView: v } = canvas;
        const top = document.querySelector('.map-toolbar').getBoundingClientRect().bottom;
        const inside = scene.clusters.filter((c) => {
          const x = v.x + c.x * v.k;
          const y = v.y + c.y * v.k;
          return x >= 0 && x <= canvas.clientWidth && y >= top && y <= canvas.clientHeight;
        });
        return inside.length;
      }),
    );
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `map-${name}-${run + 1}.png`) });
    // A pan starts on empty background: a press on a project, a chat or a frame would drag that instead.
    const free = await page.evaluate(() => {
      const canvas = document.querySelector('canvas.map-canvas');
      const { mapScene: scene, mapView: v } = canvas;
      // The view places the world in the map box; the page's points are offset by the box's place.
      const box = canvas.getBoundingClientRect();
      const near = (px, py, x = px - box.left, y = py - box.top) =>
        scene.clusters.some((c) => Math.hypot(v.x + c.x * v.k - x, v.y + c.y * v.k - y) < c.reach * v.k + 8) ||
        scene.frames.some((f) => x >= v.x + f.box.x0 * v.k && x <= v.x + f.box.x1 * v.k && y >= v.y + f.box.y0 * v.k && y <= v.y + f.box.y1 * v.k);
      for (let y = 700; y > 200; y -= 10)
        for (let x = 700; x < 1100; x += 10) {
          const e = document.elementFromPoint(x, y);
          if (e === canvas && !near(x, y)) return { x, y };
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
      }, 'pan')),
    );
    console.log(`  run ${run + 1}: panned`);
    zoom.push(
      ...(await frames(page, async () => {
        await page.mouse.move(700, 450);
        const start = Date.now();
        for (let i = 0; i < 10; i++) await page.mouse.wheel(0, -100);
        // The ten notches are done when the page has drawn a frame after the last one.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
        notches.push(Date.now() - start);
        for (let i = 0; i < 20; i++) await page.mouse.wheel(0, i < 10 ? 60 : -60);
      }, 'wheel zoom')),
    );
    console.log(`  run ${run + 1}: zoomed (10 notches in ${notches.at(-1)} ms)`);
    const tag = page.locator('[data-project-tag]:not(.hidden)').nth(10);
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
      }, 'springs settling')),
    );
    // After the map fell asleep (20 s without activity), one pointer move: how long until the page has
    // handled it and drawn the next frame.
    await page.mouse.move(5, 815);
    await page.waitForTimeout(IDLE_MS);
    await page.evaluate(() => {
      window.__idle = null;
      document.querySelector('.map-box').addEventListener(
        'pointermove',
        (e) => {
          const t0 = e.timeStamp;
          requestAnimationFrame(() => setTimeout(() => (window.__idle = performance.now() - t0)));
        },
        { once: true, capture: true },
      );
    });
    await page.mouse.move(640, 500);
    await page.waitForFunction(() => window.__idle !== null, null, { timeout: 60_000 });
    idle.push(await page.evaluate(() => window.__idle));
    console.log(`  run ${run + 1}: idle pointer move ${idle.at(-1).toFixed(1)} ms, fit shows ${fits.at(-1)} of ${count}`);
    await context.close();
  }
  const fmt = (n) => n.toFixed(1);
  const out = [
    `first frame after the map's answer: median ${fmt(median(first))} ms (runs ${first.map(fmt).join(', ')}); goal < 500 ms`,
    `the same frame laid out and painted: median ${fmt(median(painted))} ms (runs ${painted.map(fmt).join(', ')})`,
    ...(worker.length ? [`the layout worker, asked -> answered: median ${fmt(median(worker))} ms (runs ${worker.map(fmt).join(', ')})`] : []),
    ...[['pan', pan], ['wheel zoom', zoom], ['springs settling', settle]].map(
      ([label, list]) =>
        `${label}: ${list.length} frames, p50 ${fmt(percentile(list, 50))} ms, p95 ${fmt(percentile(list, 95))} ms; goal p95 < 33 ms (aim 16.7); ` +
        `long frames of the page ${longFrames[label].length}, longest ${fmt(Math.max(0, ...longFrames[label].map((e) => e.duration)))} ms, in all ${fmt(longFrames[label].reduce((a, e) => a + e.duration, 0))} ms` +
        ` (${Object.entries(byKind(longFrames[label])).map(([by, l]) => `${by} ${l.length}: ${fmt(l.reduce((a, e) => a + e.duration, 0))} ms`).join(', ')})`,
    ),
    `10 wheel notches: median ${fmt(median(notches))} ms (runs ${notches.join(', ')})`,
    `one pointer move after idling: median ${fmt(median(idle))} ms (runs ${idle.map(fmt).join(', ')}); goal < 50 ms`,
    `"Fit" shows ${Math.min(...fits)} of ${count} projects`,
  ];
  for (const line of out) console.log(line);
}

async function main() {
  header();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  try {
    for (const name of SETS) {
      const bridge = name === 'large' ? await large() : await medium();
      try {
        await measure(name, bridge, browser);
      } finally {
        bridge.stop();
      }
    }
  } finally {
    await browser.close();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
