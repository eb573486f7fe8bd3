// The long lists' speed in Debian's Chromium, against the test bridge with the real commands, on two loads:
// today's map data (300 projects, 3,000 chats, 300 proposed ideas) and the large generated data of a heavy
// user (cairn-bench-data --scale large: 10,000 chats, 50,000 ideas, about 4,000 proposed). Prints, each
// against its goal:
//   inbox first paint    from the click on "To review" to the first frame that shows a card, right after a
//                        change to the file (a project renamed through the bridge), so the answer is read
//                        again, not given from the bridge's kept answer;
//   inbox again          the same on a second visit with nothing changed since the inbox was last read (the
//                        kept answer);
//   J                    from the key to the frame that shows the next card focused (median of 20);
//   A                    from the key to the frame that shows the accepted card gone (median of 5);
//   table first paint    from the click on "Map" (stored mode: table) to the first frame that shows a row;
//   table -> map         from the click on the view switch to the frame that shows the map;
//   floor                a key the page ignores, to the next frame: what the machine adds to every figure;
// and the time of the command answer inside each, from the page's resource timing. A benchmark, not a test:
// nothing runs it in CI.
//
//   cd web && npm run build && node bench/listSpeed.mjs [path/to/cairnstone-bridge]
//   LOADS=map|large|both (default both), RUNS=3 (page loads per figure), WEB_DIR=another built page,
//   LARGE_DATA=a folder the generator wrote before (copied, never changed; else the generator runs),
//   SHOTS=a folder for screenshots of the inbox and the table

import { cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { commit, largeData, repo, seedMapIdeas, startBridge, writeMapTree } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const RUNS = Number(process.env.RUNS ?? 3);
const LOADS = (process.env.LOADS ?? 'both') === 'both' ? ['map', 'large'] : [process.env.LOADS];
const SHOTS = process.env.SHOTS;

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (list) => percentile(list, 50);
const fmt = (n) => (!Number.isFinite(n) ? '> 120 s' : n >= 1000 ? `${(n / 1000).toFixed(2)} s` : `${n.toFixed(1)} ms`);

/** Runs `act` and resolves with the ms from just before it to the frame after the expression `done` holds. */
async function timed(page, act, done, answer = null) {
  await page.evaluate(() => {
    window.__mark = performance.now();
    performance.clearResourceTimings();
  });
  await act();
  return page.evaluate(
    ({ done, answer }) =>
      new Promise((resolve, reject) => {
        const test = new Function(`return (${done})`);
        const limit = performance.now() + 120_000;
        const tick = () => {
          if (test()) {
            // The frame that shows it: the one after the change was drawn.
            requestAnimationFrame(() => {
              const took = performance.now() - window.__mark;
              const entry = answer ? performance.getEntriesByType('resource').find((e) => e.name.includes(`/invoke/${answer}`)) : null;
              resolve({ took, command: entry ? entry.responseEnd - entry.startTime : null, arrived: entry ? entry.responseEnd - window.__mark : null });
            });
            return;
          }
          if (performance.now() > limit) reject(new Error(`timed out waiting for ${done}`));
          else requestAnimationFrame(tick);
        };
        tick();
      }),
    { done, answer },
  );
}

async function measure(bridge, load, browser, project) {
  const figures = { floor: [], inbox: [], inboxCmd: [], inboxAt: [], again: [], againCmd: [], tableAt: [], j: [], a: [], table: [], tableCmd: [], toMap: [], elements: [] };
  for (let run = 0; run < RUNS; run++) {
    // The page's policy forbids eval; the measuring script needs it, the page does not.
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, locale: 'en-US', bypassCSP: true });
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await page.goto(bridge.url);
    // The page opens on the table (the stored mode); the figures start once it has settled, so the inbox's
    // command does not queue behind the table's.
    await page.locator('.table-row').first().waitFor({ timeout: 120_000 });
    await page.waitForTimeout(1500);

    // The floor: a key the page ignores, from the same script to the next frame (round trip and one frame
    // on this machine under its load).
    for (let i = 0; i < 10; i++) figures.floor.push((await timed(page, () => page.keyboard.press('x'), 'true')).took);
    // A change to the file, as a session's import or another window would make: the inbox is read again.
    await bridge.call('rename_project', { id: project.id, name: `${project.name} ${run + 1}` });
    const inbox = await timed(page, () => page.locator('[data-tour="nav-inbox"]').click(), "document.querySelector('.review-card')", 'inbox');
    figures.inbox.push(inbox.took);
    figures.inboxCmd.push(inbox.command ?? NaN);
    figures.inboxAt.push(inbox.arrived ?? NaN);
    if (SHOTS && run === 0) await page.screenshot({ path: join(SHOTS, `inbox-${load}.png`) });
    for (let i = 0; i < 20; i++) {
      const before = await page.evaluate(() => document.querySelector('.review-card.focused')?.dataset.memory);
      const j = await timed(page, () => page.keyboard.press('j'), `document.querySelector('.review-card.focused')?.dataset.memory !== ${JSON.stringify(before)}`);
      figures.j.push(j.took);
    }
    for (let i = 0; i < 5; i++) {
      const before = await page.evaluate(() => document.querySelector('.review-card.focused')?.dataset.memory);
      try {
        const a = await timed(page, () => page.keyboard.press('a'), `!document.querySelector('.review-card[data-memory=${JSON.stringify(before)}]')`);
        figures.a.push(a.took);
      } catch {
        figures.a.push(Infinity);
      }
      await page.waitForTimeout(300);
    }
    // Undo nothing: the accepted ideas stay accepted; each run starts past them.

    const table = await timed(page, () => page.locator('[data-tour="nav-map"]').click(), "document.querySelector('.table-row')", 'ideas');
    figures.table.push(table.took);
    figures.tableCmd.push(table.command ?? NaN);
    figures.tableAt.push(table.arrived ?? NaN);
    await page.waitForTimeout(500);
    figures.elements.push(await page.evaluate(() => document.querySelectorAll('.table-view *').length));
    if (SHOTS && run === 0) await page.screenshot({ path: join(SHOTS, `table-${load}.png`) });
    const toMap = await timed(
      page,
      () => page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Map' }).click({ timeout: 120_000 }),
      `document.querySelector('[data-screen="map"][data-mode="map"]') && !document.querySelector('.table-view')`,
    ).catch(() => ({ took: Infinity }));
    figures.toMap.push(toMap.took);
    // Back to the inbox with nothing changed since the page last read it (after the last A).
    await page.waitForTimeout(1500);
    const again = await timed(page, () => page.locator('[data-tour="nav-inbox"]').click(), "document.querySelector('.review-card')", 'inbox');
    figures.again.push(again.took);
    figures.againCmd.push(again.command ?? NaN);
    console.log(`  run ${run + 1}: inbox ${fmt(inbox.took)}, table ${fmt(table.took)}, table -> map ${fmt(toMap.took)}, inbox again ${fmt(again.took)}`);
    await context.close();
  }
  return figures;
}

async function main() {
  console.log(`list speed: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}, load ${loadavg().map((n) => n.toFixed(1)).join(' ')}`);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  try {
    for (const load of LOADS) {
      const root = mkdtempSync(join(tmpdir(), `cairn-list-bench-${load}-`));
      const data = join(root, 'data');
      const claude = join(root, 'claude');
      mkdirSync(join(claude, 'projects'), { recursive: true });
      let bridge;
      try {
        if (load === 'large' && process.env.LARGE_DATA) {
          cpSync(process.env.LARGE_DATA, data, { recursive: true });
          console.log(`data (large): a copy of ${process.env.LARGE_DATA}`);
        } else if (load === 'large') console.log(`data (large): ${largeData(data)}`);
        else writeMapTree(claude, 300, 3000);
        bridge = await startBridge(bridgePath, { data, claude, ...(process.env.WEB_DIR ? { web: process.env.WEB_DIR } : {}) });
        await bridge.call('finish_onboarding');
        await bridge.call('finish_tour');
        if (load === 'map') {
          await bridge.call('refresh_import');
          seedMapIdeas(root, data, 3000);
        }
        const inbox = await bridge.call('inbox');
        const ideas = await bridge.call('ideas');
        const map = await bridge.call('cairn_map', { filter: { days: null, include_empty: true } });
        console.log(`${load}: ${map.projects.length} projects, ${map.chats.length} chats, ${ideas.ideas.length} ideas, ${inbox.new.length} proposed; ${RUNS} runs; viewport 1240x820`);
        const f = await measure(bridge, load, browser, map.projects[0]);
        const line = (name, list, goal, extra = '') =>
          console.log(`  ${name.padEnd(18)} median ${fmt(median(list)).padStart(9)}  (runs ${list.map(fmt).join(', ')})  goal < ${goal}${extra}`);
        line('floor (ignored key)', f.floor, '—');
        line('inbox first paint', f.inbox, '300 ms', `; the inbox answer took ${fmt(median(f.inboxCmd))} and arrived at ${fmt(median(f.inboxAt))}`);
        line('inbox again', f.again, '300 ms', `; the inbox answer took ${fmt(median(f.againCmd))}`);
        line('J', f.j, '50 ms', `; p95 ${fmt(percentile(f.j, 95))}`);
        line('A', f.a, '100 ms');
        line('table first paint', f.table, '500 ms', `; the ideas answer took ${fmt(median(f.tableCmd))} and arrived at ${fmt(median(f.tableAt))}; ${median(f.elements)} elements`);
        line('table -> map', f.toMap, '500 ms');
      } finally {
        bridge?.stop();
        rmSync(root, { recursive: true, force: true });
      }
    }
  } finally {
    await browser.close();
  }
}

await main();
