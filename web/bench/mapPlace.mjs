// The projects' places of the large map worked out the way the page's worker does it, in Debian's Chromium: each
// run starts a fresh worker (a fresh engine, nothing optimised yet, as on a first visit) that places the projects
// of `cairn_map`'s answer and reports its own time for `placeProjects` alone. It also prints a checksum of the
// places, which must not change when the layout code is only made faster. TRACE=1 counts the engine's
// optimisations and deoptimisations of that run by reason (--trace-opt --trace-deopt), to see whether the
// relaxation runs optimised. A benchmark, not a test: nothing runs it in CI.
//
//   cd web && LARGE_DB=dir node bench/mapPlace.mjs [path/to/cairnstone-bridge]    RUNS=4  TRACE=1
//   LAYOUT=path/to/layout.ts (another version of the module, e.g. an older commit's, for a before/after pair)

import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'rolldown';
import { commit, repo, startBridge } from './benchBridge.mjs';

const bridgePath = process.argv[2] ?? join(repo, 'build', 'bin', 'cairnstone-bridge');
const RUNS = Number(process.env.RUNS ?? 4);
const TRACE = process.env.TRACE === '1';
const root = mkdtempSync(join(tmpdir(), 'cairn-map-place-'));

// The engine's trace reaches this process through Playwright's log of the browser's output (its `DEBUG` log,
// read when the module loads): the lines are counted here instead of printed.
const reasons = new Map();
if (TRACE) {
  process.env.DEBUG = 'pw:browser';
  const write = process.stderr.write.bind(process.stderr);
  process.stderr.write = (chunk, ...rest) => {
    const text = String(chunk);
    if (!text.includes('pw:browser')) return write(chunk, ...rest);
    const deopt = /bailout \(kind: [^,]+, reason: ([^)]+)\): begin\. deoptimizing [^<]*<JSFunction (\S+)/.exec(text);
    const opt = /completed compiling [^<]*<JSFunction (\S+) .*\(target (\w+)\)( OSR)?/.exec(text);
    const key = deopt ? `deopt ${deopt[2]}: ${deopt[1]}` : opt ? `compiled ${opt[1]} ${opt[2]}${opt[3] ?? ''}` : null;
    if (key) reasons.set(key, (reasons.get(key) ?? 0) + 1);
    return true;
  };
}
const { chromium } = await import('playwright-core');

console.log(`map places in a fresh worker: commit ${commit()}, ${new Date().toISOString()}, ${cpus()[0]?.model ?? '?'} x${cpus().length}`);
console.log(`Chromium headless; load ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);

// The map's answer on the large data, read once through the bridge.
const db = join(root, 'db');
mkdirSync(db, { recursive: true });
mkdirSync(join(root, 'claude', 'projects'), { recursive: true });
cpSync(join(process.env.LARGE_DB, 'cairn.db'), join(db, 'cairn.db'));
const bridge = await startBridge(bridgePath, { data: db, claude: join(root, 'claude') });
await bridge.call('finish_onboarding');
const map = await bridge.call('cairn_map', { filter: { days: null, include_empty: false } });
bridge.stop();
writeFileSync(join(root, 'map.json'), JSON.stringify(map));
console.log(`cairn_map: ${map.projects.length} projects, ${map.chats.length} chats, ${map.links.length} links`);

// The page's own layout module, bundled as the page's build bundles it for the worker.
await build({ input: process.env.LAYOUT ?? join(repo, 'web', 'src', 'map', 'layout.ts'), output: { file: join(root, 'layout.js'), format: 'esm' }, logLevel: 'silent' });
writeFileSync(
  join(root, 'worker.js'),
  `import { placeInputOf, placeProjects } from './layout.js';
self.onmessage = (event) => {
  const input = placeInputOf(event.data);
  const start = performance.now();
  const places = placeProjects(input);
  const ms = performance.now() - start;
  let sum = 0;
  for (const [id, p] of [...places].sort((a, b) => a[0] - b[0])) sum = (sum * 31 + p.x * 1000 + p.y) % 1e12;
  self.postMessage({ ms, sum });
};`,
);
writeFileSync(
  join(root, 'index.html'),
  `<!doctype html><script type="module">
const map = await (await fetch('map.json')).json();
window.place = () => new Promise((done) => {
  const worker = new Worker('worker.js', { type: 'module' });
  worker.onmessage = (event) => { worker.terminate(); done(event.data); };
  worker.postMessage(map);
});
window.ready = true;
</script>`,
);
const types = { html: 'text/html', json: 'application/json', js: 'text/javascript' };
const server = createServer((request, response) => {
  const name = request.url === '/' ? 'index.html' : request.url.slice(1).split('?')[0];
  try {
    const body = readFileSync(join(root, name));
    response.writeHead(200, { 'Content-Type': types[name.split('.').pop()] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
}).listen(0, '127.0.0.1');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', ...(TRACE ? ['--js-flags=--trace-opt --trace-deopt'] : [])],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.ready === true);
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await page.evaluate(() => window.place()));
  const ms = runs.map((r) => r.ms).sort((a, b) => a - b);
  console.log(`placeProjects in a fresh worker: median ${ms[Math.floor(ms.length / 2)].toFixed(1)} ms (runs ${runs.map((r) => r.ms.toFixed(1)).join(', ')})`);
  console.log(`checksum of the places: ${[...new Set(runs.map((r) => r.sum))].join(', ')}`);
  if (TRACE) for (const [key, n] of [...reasons].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${String(n).padStart(6)}  ${key}`);
} finally {
  await browser.close();
  server.close();
  rmSync(root, { recursive: true, force: true });
}
