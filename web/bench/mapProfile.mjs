// CPU profile of the map page on a prepared large database: what the first frame after the map's answer, a
// pan, ten wheel notches and one pointer move after a pause cost, by function (self time; for the first frame
// also the time spent inside each function and what it calls). For finding what blocks the benchmark's goals.
//
//   cd web && npm run build && LARGE_DB=dir node bench/mapProfile.mjs [path/to/cairnstone-bridge]
//   WEB_DIR=dir (another build of the page; `npx vite build --minify false --outDir dir` keeps the names)
// A scratch build of the page may push [name, performance.now()] pairs onto `window.__log` (lines added by
// hand where a step starts): they are printed in ms after the map's answer, the first frame's timeline.

import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const root = mkdtempSync(join(tmpdir(), 'cairn-map-profile-'));
const db = join(root, 'db');
// The database alone: the map reads nothing else, and the generated transcripts are gigabytes once copied.
mkdirSync(db, { recursive: true });
cpSync(join(process.env.LARGE_DB, 'cairn.db'), join(db, 'cairn.db'));
mkdirSync(join(root, 'claude', 'projects'), { recursive: true });

const child = spawn(bridgePath, ['--web', process.env.WEB_DIR ?? join(repo, 'web', 'dist')], {
  env: { ...process.env, CAIRNSTONE_HOME: db, CLAUDE_CONFIG_DIR: join(root, 'claude') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const url = await new Promise((ok) => createInterface({ input: child.stdout }).once('line', (l) => ok(l.trim())));
const token = new URL(url).searchParams.get('token');
for (const name of ['finish_onboarding', 'finish_tour'])
  await fetch(new URL(`/invoke/${name}`, url), { method: 'POST', headers: { 'X-Cairnstone-Token': token, 'Content-Type': 'application/json' }, body: '{}' });

/** Time inside each function, its callees included, counted once per sample however deep it recurses. */
function inclusive(profile, n = 25) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const total = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const seen = new Set();
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const f = byId.get(id).callFrame;
      if (f.url === '' && f.functionName !== '(program)') continue;
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    }
  }
  return [...total].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`).join('\n');
}

function top(profile, n = 25) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`).join('\n');
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
try {
  const page = await (await browser.newContext({ viewport: { width: 1240, height: 820 }, reducedMotion: 'no-preference' })).newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  const phase = async (name, action) => {
    await cdp.send('Profiler.start');
    const t = Date.now();
    await action();
    const { profile } = await cdp.send('Profiler.stop');
    console.log(`\n== ${name}: ${Date.now() - t} ms\n${top(profile)}`);
  };
  // EXTRA_CSS: a style injected into the page, to see what a part of it costs (e.g. ".map-labels{display:none}").
  if (process.env.EXTRA_CSS) await page.addInitScript((css) => document.addEventListener('DOMContentLoaded', () => {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.append(style);
  }), process.env.EXTRA_CSS);
  await page.addInitScript(() => {
    window.__loaf = [];
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          const script = e.scripts.reduce((s, x) => s + x.duration, 0);
          const style = e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0;
          window.__loaf.push({ duration: e.duration, script, style, before: e.renderStart ? e.renderStart - e.startTime : e.duration });
        }
      }).observe({ type: 'long-animation-frame', buffered: false });
    } catch {}
  });
  // The first frame: from the end of the map's answer until the canvas shows every project with its name.
  const count = await (async () => {
    const r = await fetch(new URL('/invoke/cairn_map', url), { method: 'POST', headers: { 'X-Cairnstone-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify({ filter: { days: null, include_empty: false } }) });
    return (await r.json()).projects.length;
  })();
  await page.addInitScript((count) => {
    const watch = () => {
      const canvas = document.querySelector('canvas.map-canvas');
      if (canvas?.mapScene?.clusters.length >= count && document.querySelectorAll('[data-project-tag]').length >= count) {
        const answer = performance.getEntriesByType('resource').find((e) => e.name.includes('/invoke/cairn_map'));
        window.__firstFrame = answer ? performance.now() - answer.responseEnd : -1;
        window.__answerEnd = answer?.responseEnd ?? 0;
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }, count);
  await cdp.send('Profiler.start');
  await page.goto(url);
  await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: 120_000, polling: 50 });
  {
    const { profile } = await cdp.send('Profiler.stop');
    const first = await page.evaluate(() => window.__firstFrame);
    const log = await page.evaluate(() => (window.__log ?? []).map(([name, t]) => `${name} ${(t - window.__answerEnd).toFixed(0)}`));
    if (log.length) console.log(`marks after the answer (ms): ${log.join(', ')}`);
    console.log(`\n== first frame: ${first.toFixed(0)} ms after the answer (profile of the whole load, inclusive)\n${inclusive(profile, 40)}`);
    console.log(`\nself\n${top(profile)}`);
  }
  await page.waitForTimeout(1500);
  await phase('pan', async () => {
    await page.mouse.move(1000, 780);
    await page.mouse.down();
    for (let i = 0; i < 15; i++) await page.mouse.move(1000 - i * 4, 780 - i * 2);
    await page.mouse.up();
  });
  await phase('ten wheel notches', async () => {
    await page.mouse.move(700, 450);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, -100);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
  });
  // Where the long frames of the gestures went: script, style and layout, the rest (paint, raster, compositing).
  const frames = await page.evaluate(() => window.__loaf ?? []);
  const sum = (k) => frames.reduce((s, f) => s + f[k], 0);
  console.log(`\nlong frames: ${frames.length}, total ${sum('duration').toFixed(0)} ms: script ${sum('script').toFixed(0)}, style+layout ${sum('style').toFixed(0)}, before render ${sum('before').toFixed(0)}`);
  await page.waitForTimeout(Number(process.env.IDLE_MS ?? 3000));
  await phase('one pointer move', async () => {
    await page.mouse.move(640, 500);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
  });
} finally {
  await browser.close();
  child.kill();
  rmSync(root, { recursive: true, force: true });
}
