import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser, scratchHome, screenshot, startBridge, type Bridge } from './harness';
import { buildMap, chatId, seedIdeas, type FixtureProject } from './mapFixture';

const home = scratchHome();
const work = '/srv/cairnstone-fixture';
const bridge: Bridge = await startBridge(home);

const cobaltChat = { id: chatId(), title: 'Tune the cobalt renderer for large scenes', ago: 30, accepted: 2 };
const atlasChats = [
  { id: chatId(), title: 'Set up the atlas build', ago: 10, accepted: 3, proposed: 1 },
  { id: chatId(), title: 'A long chat title that goes on well past the cut', ago: 200, accepted: 1 },
  { id: chatId(), title: 'Fix flaky tests', ago: 900, accepted: 12 },
];
// Chats without ideas yet: only these are offered for drawing ideas from.
const idle = [
  { id: chatId(), title: 'Explore the delta schema', ago: 15, accepted: 0 },
  { id: chatId(), title: 'Delta load test', ago: 25, accepted: 0 },
  { id: chatId(), title: 'Delta docs pass', ago: 35, accepted: 0 },
];
const projects: FixtureProject[] = [
  { name: 'atlas', chats: atlasChats },
  { name: 'beacon', chats: [{ id: chatId(), title: 'Beacon release notes', ago: 60, accepted: 1 }, { id: chatId(), title: 'Beacon API', ago: 70, accepted: 2 }] },
  { name: 'cobalt', chats: [cobaltChat] },
  { name: 'delta', chats: [{ id: chatId(), title: 'Delta migration plan', ago: 400, accepted: 1 }, ...idle] },
  { name: 'ember', chats: [{ id: chatId(), title: 'Ember onboarding', ago: 1200, accepted: 2 }] },
];

let ids: Map<string, number>;
let browser: Browser;
const contexts: BrowserContext[] = [];
const errors: string[] = [];

interface MapAnswer {
  projects: Array<{ id: number; name: string; accepted: number }>;
  chats: Array<{ id: string; project_id: number; ideas: number }>;
  links: Array<{ a: number; b: number }>;
  shares: Array<{ chat: string; to: number }>;
}
const readMap = () => bridge.call('cairn_map', { filter: { days: null, include_empty: false } }) as Promise<MapAnswer>;

async function open(options: { scheme?: 'light' | 'dark'; locale?: string; storage?: Record<string, string> } = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1240, height: 820 },
    locale: options.locale ?? 'en-US',
    reducedMotion: 'reduce',
    colorScheme: options.scheme ?? 'light',
  });
  contexts.push(context);
  if (options.storage) {
    await context.addInitScript((entries: Record<string, string>) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    // A command that fails answers with an error status, which the browser logs; the page shows those itself.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) errors.push(message.text());
  });
  await page.goto(bridge.url);
  return page;
}

/** What the map's canvas shows: the scene (in world units) and the view it was drawn for. */
interface Drawn {
  view: { x: number; y: number; k: number };
  scene: {
    frames: Array<{ key: string }>;
    shares: Array<{ key: string; arrow: { start: { x: number; y: number }; end: { x: number; y: number }; mid: { x: number; y: number } } }>;
    clusters: Array<{ id: number; x: number; y: number; reach: number; lit: boolean; target: boolean; blocked: boolean; dim: boolean }>;
    chats: Array<{ id: string; x: number; y: number; dim: boolean }>;
    dragArrows: Array<{ to: number }>;
  };
  /** The canvas's place on the page. */
  left: number;
  top: number;
}

const drawn = (page: Page) =>
  page.evaluate(() => {
    const canvas = document.querySelector('canvas.map-canvas') as (HTMLCanvasElement & { mapScene?: unknown; mapView?: unknown }) | null;
    if (!canvas?.mapScene || !canvas.mapView) return null;
    const r = canvas.getBoundingClientRect();
    return { view: canvas.mapView, scene: canvas.mapScene, left: r.left, top: r.top } as Drawn;
  });

/** Waits until the drawn scene passes a test (checked here, on the scene and view as drawn). */
async function sceneWhere<T>(page: Page, test: (drawn: Drawn, arg: T) => boolean, arg: T): Promise<void> {
  const until = Date.now() + 10_000;
  for (;;) {
    const d = await drawn(page);
    if (d && test(d, arg)) return;
    if (Date.now() > until) throw new Error(`the drawing never passed ${test.toString()}`);
    await page.waitForTimeout(50);
  }
}

async function mapReady(page: Page, projectsShown: number): Promise<void> {
  await page.locator('[data-project-tag]').nth(projectsShown - 1).waitFor();
  // Let the automatic fit, the label placement and the collision pass settle.
  await page.waitForFunction(() => (document.querySelector('canvas.map-canvas') as { mapView?: unknown } | null)?.mapView !== undefined);
  await page.waitForTimeout(300);
}

async function centre(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = (await page.locator(selector).first().boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Where a chat's dot or a project's cluster centre is on the page, as drawn. */
async function pointOf(page: Page, what: { chat: string } | { project: number }): Promise<{ x: number; y: number }> {
  const d = (await drawn(page))!;
  const at = 'chat' in what ? d.scene.chats.find((c) => c.id === what.chat)! : d.scene.clusters.find((c) => c.id === what.project)!;
  return { x: d.left + d.view.x + at.x * d.view.k, y: d.top + d.view.y + at.y * d.view.k };
}

const scaleNow = async (page: Page) => (await drawn(page))!.view.k;
const viewNow = async (page: Page) => JSON.stringify((await drawn(page))!.view);

/** The marks a project's cluster carries in the drawing. */
async function clusterMarks(page: Page, id: number): Promise<string[]> {
  const c = (await drawn(page))!.scene.clusters.find((x) => x.id === id)!;
  return (['lit', 'target', 'blocked', 'dim'] as const).filter((m) => c[m]);
}

const chatDim = async (page: Page, id: string) => (await drawn(page))!.scene.chats.find((c) => c.id === id)!.dim;

beforeAll(async () => {
  await bridge.call('finish_onboarding');
  await bridge.call('finish_tour');
  ids = await buildMap(bridge, home, work, projects);
  await bridge.call('link_projects', { a: ids.get('atlas'), b: ids.get('beacon') });
  await bridge.call('share_chat', { id: cobaltChat.id, targets: [ids.get('delta')] });
  browser = await launchBrowser();
});

// Every page holds an event stream to the bridge: close them before the next test opens its own.
afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

afterAll(async () => {
  await browser?.close();
  bridge?.stop();
  home?.remove();
});

describe('the map against the real commands', () => {
  it('draws every project and chat of the map once, the link as a frame and the share as an arrow', async () => {
    const page = await open();
    await mapReady(page, 5);
    const map = await readMap();
    const tags = await page.locator('[data-project-tag]').evaluateAll((els) => els.map((e) => Number((e as HTMLElement).dataset.projectTag)));
    expect([...tags].sort((a, b) => a - b)).toEqual(map.projects.map((p) => p.id).sort((a, b) => a - b));
    const shown = (await drawn(page))!;
    expect(shown.scene.chats.map((c) => c.id).sort()).toEqual(map.chats.map((c) => c.id).sort());
    // Every chat on screen can be reached by the keyboard: it has a focus spot over its dot.
    const spots = await page.locator('[data-chat-spot]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.chat));
    expect([...spots].sort()).toEqual(map.chats.map((c) => c.id).sort());

    const atlas = ids.get('atlas')!;
    const beacon = ids.get('beacon')!;
    expect(map.links).toEqual([{ a: Math.min(atlas, beacon), b: Math.max(atlas, beacon) }]);
    expect(shown.scene.frames.map((f) => f.key)).toEqual([[atlas, beacon].sort((a, b) => a - b).join('-')]);
    expect(await page.locator('[data-group-tag]').textContent()).toContain('Group');

    // The arrow starts on the shared chat and ends short of the target's cluster, toward it.
    const shares = shown.scene.shares.filter((sh) => sh.key === `${cobaltChat.id}>${ids.get('delta')}`);
    expect(shares.length).toBe(1);
    const dot = shown.scene.chats.find((c) => c.id === cobaltChat.id)!;
    const target = shown.scene.clusters.find((c) => c.id === ids.get('delta'))!;
    expect(shares[0].arrow.start.x).toBeCloseTo(dot.x, 1);
    expect(shares[0].arrow.start.y).toBeCloseTo(dot.y, 1);
    const before = Math.hypot(target.x - dot.x, target.y - dot.y);
    expect(Math.hypot(target.x - shares[0].arrow.end.x, target.y - shares[0].arrow.end.y)).toBeLessThan(before);
    // The canvas really shows something where the chat is: its pixel there is not blank.
    const painted = await page.evaluate(({ x, y }) => {
      const canvas = document.querySelector('canvas.map-canvas') as HTMLCanvasElement;
      const r = canvas.getBoundingClientRect();
      const scale = canvas.width / r.width;
      return canvas.getContext('2d')!.getImageData(Math.round((x - r.left) * scale), Math.round((y - r.top) * scale), 1, 1).data[3];
    }, await pointOf(page, { chat: cobaltChat.id }));
    expect(painted).toBeGreaterThan(0);
    await screenshot(page, 'map-few-projects');
  });

  it('draws the cut button of a hovered share on the hover’s canvas, leaving the drawn scene as it is', async () => {
    const page = await open();
    await mapReady(page, 5);
    const key = `${cobaltChat.id}>${ids.get('delta')}`;
    const d = (await drawn(page))!;
    const mid = d.scene.shares.find((sh) => sh.key === key)!.arrow.mid;
    const at = { x: d.left + d.view.x + mid.x * d.view.k, y: d.top + d.view.y + mid.y * d.view.k };
    // The alpha of each canvas's pixel at a page point, and whether the scene drawn is still the one marked.
    const look = (p: { x: number; y: number }) =>
      page.evaluate(({ x, y }) => {
        const alpha = (selector: string) => {
          const canvas = document.querySelector(selector) as HTMLCanvasElement;
          const r = canvas.getBoundingClientRect();
          const scale = canvas.width / r.width;
          return canvas.getContext('2d')!.getImageData(Math.round((x - r.left) * scale), Math.round((y - r.top) * scale), 1, 1).data[3];
        };
        const base = document.querySelector('canvas.map-canvas') as HTMLCanvasElement & { mapScene: { marked?: boolean } };
        return { overlay: alpha('canvas.map-overlay'), marked: base.mapScene.marked === true };
      }, p);
    await page.evaluate(() => ((document.querySelector('canvas.map-canvas') as unknown as { mapScene: { marked?: boolean } }).mapScene.marked = true));
    expect((await look(at)).overlay).toBe(0);
    await page.mouse.move(at.x - 30, at.y - 30);
    await page.mouse.move(at.x, at.y, { steps: 4 });
    await expect.poll(async () => (await look(at)).overlay).toBe(255);
    await screenshot(page, 'map-share-hovered');
    // The hover drew only on its own canvas: the scene drawn before is the one still shown and hit tested.
    expect((await look(at)).marked).toBe(true);
    expect(await page.locator('.map-box').getAttribute('title')).toMatch(/delta/i);
    // Off the line the button goes after a moment, and the hover's canvas is blank again.
    await page.mouse.move(at.x + 200, at.y + 200, { steps: 4 });
    await expect.poll(async () => (await look(at)).overlay).toBe(0);
    expect((await look(at)).marked).toBe(true);
  });

  it('takes a hovered project’s shares off the hover’s canvas when the pointer leaves the map', async () => {
    const page = await open();
    await mapReady(page, 5);
    const delta = ids.get('delta')!;
    const d = (await drawn(page))!;
    const mid = d.scene.shares.find((sh) => sh.key === `${cobaltChat.id}>${delta}`)!.arrow.mid;
    const at = { x: d.left + d.view.x + mid.x * d.view.k, y: d.top + d.view.y + mid.y * d.view.k };
    // The most opaque pixel of the hover's canvas within 2 px of the share's middle.
    const overlayAlpha = () =>
      page.evaluate(({ x, y }) => {
        const canvas = document.querySelector('canvas.map-overlay') as HTMLCanvasElement;
        const r = canvas.getBoundingClientRect();
        const scale = canvas.width / r.width;
        const cx = Math.round((x - r.left) * scale);
        const cy = Math.round((y - r.top) * scale);
        const { data } = canvas.getContext('2d')!.getImageData(cx - 2, cy - 2, 5, 5);
        return Math.max(...data.filter((_, i) => i % 4 === 3));
      }, at);
    // Over the share's target, its share is drawn strong on the hover's canvas.
    const tag = await centre(page, `[data-project-tag="${delta}"]`);
    await page.mouse.move(tag.x, tag.y, { steps: 4 });
    await expect.poll(overlayAlpha).toBeGreaterThan(0);
    // One move from the project onto the share draws the hover once: one clear of what the project's hover drew.
    // Counted while the move's handlers run (the drifting map draws the hover again with every frame).
    await page.evaluate(() => {
      const ctx = (document.querySelector('canvas.map-overlay') as HTMLCanvasElement).getContext('2d')!;
      const clear = ctx.clearRect.bind(ctx);
      const log: number[][] = [];
      (window as unknown as { overlayClears: number[][] }).overlayClears = log;
      let moving = false;
      window.addEventListener('pointermove', () => (moving = true), { capture: true });
      window.addEventListener('pointermove', () => (moving = false));
      ctx.clearRect = (x: number, y: number, w: number, h: number) => {
        if (moving) log.push([x, y, w, h]);
        clear(x, y, w, h);
      };
    });
    await page.mouse.move(at.x, at.y);
    await expect.poll(() => page.locator('.map-box').getAttribute('title')).toMatch(/delta/i);
    expect(await overlayAlpha()).toBeGreaterThan(0);
    expect(await page.evaluate(() => (window as unknown as { overlayClears: number[][] }).overlayClears.length)).toBe(1);
    // Back on the project, then out of the map box (over the sidebar): nothing is hovered any more.
    await page.mouse.move(tag.x, tag.y, { steps: 4 });
    const box = (await page.locator('.map-box').boundingBox())!;
    await page.mouse.move(box.x - 20, box.y + box.height / 2, { steps: 4 });
    await expect.poll(overlayAlpha).toBe(0);
  });

  it('shows each project tag with its counts, and no two visible names on top of each other', async () => {
    const page = await open();
    await mapReady(page, 5);
    const atlasTag = page.locator(`[data-project-tag="${ids.get('atlas')}"]`);
    expect(await atlasTag.textContent()).toContain('16 ideas');
    expect(await atlasTag.textContent()).toContain('1 to review');
    const boxes = await page.evaluate(() => {
      const visible = (selector: string) =>
        Array.from(document.querySelectorAll<HTMLElement>(selector))
          .filter((e) => !e.classList.contains('hidden'))
          .map((e) => {
            const r = e.getBoundingClientRect();
            return { id: e.dataset.projectTag ?? e.dataset.chatTag, x0: r.left, y0: r.top, x1: r.right, y1: r.bottom };
          });
      return { projects: visible('[data-project-tag]'), chats: visible('[data-chat-tag]') };
    });
    type B = { id?: string; x0: number; y0: number; x1: number; y1: number };
    const overlap = (a: B, b: B) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
    const all = [...boxes.projects, ...boxes.chats];
    const clashes: string[] = [];
    for (let i = 0; i < all.length; i++) for (let j = i + 1; j < all.length; j++) if (overlap(all[i], all[j])) clashes.push(`${all[i].id} / ${all[j].id}`);
    expect(clashes).toEqual([]);
    expect(boxes.chats.length).toBeGreaterThan(0);
    const long = page.locator(`[data-chat-tag="${atlasChats[1].id}"]`);
    if ((await long.count()) > 0) expect(await long.textContent()).toBe('A long chat title that goes on we…');
  });

  it('zooms with the buttons and fits back', async () => {
    const page = await open();
    await mapReady(page, 5);
    const fitted = await scaleNow(page);
    const scaled = (want: number) => sceneWhere(page, ({ view }, want) => Math.abs(view.k - want) < 1e-6, want);
    await page.locator('[data-zoom="in"]').click();
    await scaled(fitted * 1.3);
    await page.locator('[data-zoom="out"]').click();
    await page.locator('[data-zoom="out"]').click();
    await scaled(fitted / 1.3);
    await page.mouse.move(600, 450);
    await page.mouse.wheel(0, -200);
    await sceneWhere(page, ({ view }, k) => view.k > k * 1.01, fitted / 1.3);
    await page.locator('[data-zoom="fit"]').click();
    await scaled(fitted);
  });

  it('selecting a chat opens its panel, hides the rail and moves the zoom controls', async () => {
    const page = await open();
    await mapReady(page, 5);
    expect(await page.locator('.map-rail [data-card="review"]').count()).toBe(1);
    expect(await page.locator('.map-zoom').evaluate((e) => getComputedStyle(e).right)).toBe('16px');
    const dot = await pointOf(page, { chat: cobaltChat.id });
    await page.mouse.click(dot.x, dot.y);
    await page.locator(`[data-chat-panel="${cobaltChat.id}"] .chat-panel-title`).waitFor();
    expect(await page.locator('.map-rail').count()).toBe(0);
    expect(await page.locator('.map-zoom').evaluate((e) => getComputedStyle(e).right)).toBe('416px');
    await screenshot(page, 'map-chat-selected');
    await page.keyboard.press('Escape');
    await page.locator('[data-chat-panel]').waitFor({ state: 'detached' });
  });

  it('opens a chat from the map with the keyboard alone: Tab reaches its spot, ringed, and Enter opens the panel', async () => {
    const page = await open();
    await mapReady(page, 5);
    await page.evaluate(() => {
      const w = window as unknown as { pointerEvents: number };
      w.pointerEvents = 0;
      for (const type of ['pointerdown', 'pointerup', 'mousedown', 'click'])
        window.addEventListener(type, (e) => {
          if ((e as PointerEvent).detail !== 0 || type !== 'click') w.pointerEvents++;
        }, true);
    });
    const spot = page.locator(`[data-chat-spot][data-chat="${cobaltChat.id}"]`);
    expect(await spot.getAttribute('aria-label')).toBe(cobaltChat.title);
    let reached = false;
    for (let i = 0; i < 80 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await spot.evaluate((e) => e === document.activeElement);
    }
    expect(reached).toBe(true);
    // The ring shows where the focus is, over the chat's dot as drawn.
    expect(await spot.evaluate((e) => getComputedStyle(e).outlineStyle)).toBe('solid');
    const box = (await spot.boundingBox())!;
    const dot = await pointOf(page, { chat: cobaltChat.id });
    expect(Math.abs(box.x + box.width / 2 - dot.x)).toBeLessThan(1);
    expect(Math.abs(box.y + box.height / 2 - dot.y)).toBeLessThan(1);
    await screenshot(page, 'map-chat-keyboard-focus');
    await page.keyboard.press('Enter');
    await page.locator(`[data-chat-panel="${cobaltChat.id}"] .chat-panel-title`).waitFor();
    expect(await page.evaluate(() => (window as unknown as { pointerEvents: number }).pointerEvents)).toBe(0);
  });

  it('shows the plugin card when Claude Code is there but the plugin is not', async () => {
    const page = await open();
    await mapReady(page, 5);
    await bridge.emit('plugin-updated', {
      claude_path: '/usr/bin/claude',
      claude_version: '2.0.0',
      installed: false,
      enabled: false,
      plugin_version: null,
      app_version: '0.6.10',
      update_available: false,
      tools_allowed: false,
      settings_path: '/home/u/.claude/settings.json',
    });
    const card = page.locator('.map-rail [data-card="plugin"]');
    await card.waitFor();
    expect(await card.locator('h2').textContent()).toBe('Connect Claude Code');
    await screenshot(page, 'map-plugin-card');
  });

  it('opens the table when the stored mode says so', async () => {
    const page = await open({ storage: { 'cairnstone.map.mode': 'table' } });
    await page.locator('[data-screen="map"][data-mode="table"]').waitFor();
    expect(await page.locator('canvas.map-canvas').count()).toBe(0);
    await page.locator('[data-tour="view-switch"] [role="radio"]', { hasText: 'Map' }).click();
    await page.locator('[data-project-tag]').first().waitFor();
    expect(await page.evaluate(() => localStorage.getItem('cairnstone.map.mode'))).toBe('map');
  });

  it('keeps the view when a refresh changes only counts', async () => {
    const page = await open();
    await mapReady(page, 5);
    const before = await viewNow(page);
    const delta = ids.get('delta')!;
    await page.waitForResponse((response) => response.url().includes('/invoke/change_marker'));
    await seedIdeas(bridge, home.data, delta, { id: projects[3].chats[0].id, title: 'Delta extra', ago: 0, accepted: 2 });
    await page.locator(`[data-project-tag="${delta}"]`, { hasText: '3 ideas' }).waitFor({ timeout: 15_000 });
    expect(await viewNow(page)).toBe(before);
  });

  it('looks right in Spanish and in the dark', async () => {
    const es = await open({ locale: 'es-ES' });
    await mapReady(es, 5);
    expect(await es.locator('.map-toolbar .page-title').textContent()).toBe('Mapa');
    await screenshot(es, 'map-few-projects-es');
    const dark = await open({ scheme: 'dark' });
    await mapReady(dark, 5);
    await screenshot(dark, 'map-few-projects-dark');
  });

  it('links a project dropped on another, and Undo takes the link away again', async () => {
    const ember = ids.get('ember')!;
    const delta = ids.get('delta')!;
    const cobalt = ids.get('cobalt')!;
    await bridge.call('set_project_private', { id: cobalt, private: true });
    const page = await open();
    await mapReady(page, 5);

    // Nothing of a private project can be shared: the project under the pointer is blocked, the rest steps back,
    // and only the source's own chats stay clear.
    const chat = await pointOf(page, { chat: cobaltChat.id });
    const deltaAt = await pointOf(page, { project: delta });
    await page.mouse.move(chat.x, chat.y);
    await page.mouse.down();
    await page.mouse.move(chat.x + 10, chat.y + 10, { steps: 2 });
    await page.mouse.move(deltaAt.x, deltaAt.y, { steps: 8 });
    expect(await page.locator('.map-hint-bubble').textContent()).toBe("Ideas of a private project can't be shared");
    await sceneWhere(page, ({ scene }, id) => scene.clusters.some((c) => c.id === id && c.blocked), delta);
    expect(await clusterMarks(page, delta)).toContain('blocked');
    expect(await clusterMarks(page, delta)).not.toContain('dim');
    expect(await clusterMarks(page, cobalt)).not.toContain('dim');
    for (const name of ['atlas', 'beacon', 'ember']) expect(await clusterMarks(page, ids.get(name)!)).toContain('dim');
    expect(await chatDim(page, atlasChats[0].id)).toBe(true);
    expect(await chatDim(page, cobaltChat.id)).toBe(false);
    await screenshot(page, 'map-drag-blocked');
    await page.keyboard.press('Escape');
    await page.mouse.up();
    await sceneWhere(page, ({ scene }) => !scene.clusters.some((c) => c.dim || c.blocked) && !scene.chats.some((c) => c.dim), null);
    await bridge.call('set_project_private', { id: cobalt, private: false });

    const from = await centre(page, `[data-project-tag="${ember}"]`);
    const to = await pointOf(page, { project: delta });
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 10, from.y + 10, { steps: 2 });
    await page.mouse.move(to.x, to.y, { steps: 8 });
    expect(await page.locator('.map-hint-bubble').textContent()).toBe('Connect with delta');
    expect(await page.locator(`[data-project-tag="${delta}"] .map-drop-pill`).textContent()).toBe('Connect');
    // Connecting: the dragged project is lifted, the target marked for the mode, and everything else dims.
    await sceneWhere(page, ({ scene }, id) => scene.clusters.some((c) => c.id === id && c.target), delta);
    expect(await clusterMarks(page, ember)).toContain('lit');
    expect(await clusterMarks(page, delta)).toEqual(expect.arrayContaining(['lit', 'target']));
    for (const name of ['atlas', 'beacon', 'cobalt']) expect(await clusterMarks(page, ids.get(name)!)).toContain('dim');
    expect(await chatDim(page, projects.find((p) => p.name === 'ember')!.chats[0].id)).toBe(false);
    await page.mouse.up();
    await page.locator('.toast', { hasText: 'Connected ember and delta' }).waitFor();
    const pair = { a: Math.min(ember, delta), b: Math.max(ember, delta) };
    expect((await readMap()).links).toContainEqual(pair);
    const framed = (key: string, present: boolean) =>
      sceneWhere(page, ({ scene }, { key, present }) => (scene.frames.some((f) => f.key === key)) === present, { key, present });
    await framed(`${pair.a}-${pair.b}`, true);
    await screenshot(page, 'map-linked-by-drag');
    await page.locator('.toast-action').click();
    await framed(`${pair.a}-${pair.b}`, false);
    expect((await readMap()).links).not.toContainEqual(pair);
  });

  it('takes a project out of its group when it is dragged out of the frame', async () => {
    const ember = ids.get('ember')!;
    const delta = ids.get('delta')!;
    await bridge.call('link_projects', { a: ember, b: delta });
    const page = await open();
    await mapReady(page, 5);
    let leaves = 0;
    page.on('request', (request) => {
      if (request.url().includes('/invoke/leave_group')) leaves++;
    });
    const from = await centre(page, `[data-project-tag="${ember}"]`);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 10, from.y, { steps: 2 });
    await page.mouse.move(from.x + 10, from.y + 300, { steps: 10 });
    expect(await page.locator('.map-hint-bubble').textContent()).toMatch(/^Drop to leave /);
    await screenshot(page, 'map-drag-in-progress');
    await page.mouse.up();
    await page.locator('.toast', { hasText: 'ember left' }).waitFor();
    expect(leaves).toBe(1);
    expect((await readMap()).links.some((l) => l.a === ember || l.b === ember)).toBe(false);
  });

  it('moves a chat within its cluster and keeps it there after a reload; Escape cancels a drag', async () => {
    const page = await open();
    await mapReady(page, 5);
    // Cobalt stands alone: no other project's reach covers its chat, so the drop is only a move.
    const chat = cobaltChat.id;
    const placeOf = async () => {
      const c = (await drawn(page))!.scene.chats.find((x) => x.id === chat)!;
      return `${c.x.toFixed(2)} ${c.y.toFixed(2)}`;
    };
    const before = await placeOf();
    const at = await pointOf(page, { chat });
    let commandsSent = 0;
    page.on('request', (request) => {
      if (/\/invoke\/(link_projects|leave_group|share_chat|share_ideas)/.test(request.url())) commandsSent++;
    });
    // Escape in the middle of a drag: nothing is sent, nothing is stored.
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 40, at.y + 40, { steps: 5 });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    expect(commandsSent).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('cairnstone.map.chatOffsets.v2'))).toBeNull();

    // The cancelled drag springs the chat back: start the next one from where it has come to rest.
    for (let last = '', tries = 0; tries < 50; tries++) {
      const now = await placeOf();
      if (now === last) break;
      last = now;
      await page.waitForTimeout(100);
    }
    const rest = await pointOf(page, { chat });
    // Toward the project's centre, so the move is never held back at the edge of the cluster.
    const hub = await pointOf(page, { project: ids.get('cobalt')! });
    const length = Math.hypot(hub.x - rest.x, hub.y - rest.y) || 1;
    const step = { x: ((hub.x - rest.x) / length) * 10, y: ((hub.y - rest.y) / length) * 10 };
    await page.mouse.move(rest.x, rest.y);
    await page.mouse.down();
    await page.mouse.move(rest.x + step.x / 2, rest.y + step.y / 2, { steps: 2 });
    await page.mouse.move(rest.x + step.x, rest.y + step.y, { steps: 2 });
    await page.mouse.up();
    // The offset is stored once the drop has been handled, which may be a frame after the release.
    await page.waitForFunction(() => localStorage.getItem('cairnstone.map.chatOffsets.v2') !== null, null, {
      timeout: 10_000,
    });
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('cairnstone.map.chatOffsets.v2'))) ?? '{}');
    expect(Object.keys(stored)).toEqual([chat]);
    expect(commandsSent).toBe(0);
    expect(await page.locator('[data-chat-panel]').count()).toBe(0);
    await page.reload();
    await mapReady(page, 5);
    const after = await placeOf();
    expect(after).not.toBe(before);

    // A double click on an empty stretch of the map tidies it: the moved chat's offset is dropped. The stretch is
    // the point of the canvas farthest from every project's reach, where the canvas itself is the top element.
    const empty = await page.evaluate((scene) => {
      const canvas = document.querySelector('canvas.map-canvas') as HTMLCanvasElement & { mapView: { x: number; y: number; k: number } };
      const r = canvas.getBoundingClientRect();
      const v = canvas.mapView;
      let best: { x: number; y: number; room: number } | null = null;
      for (let x = r.left + 60; x < r.right - 60; x += 20) {
        for (let y = r.top + 60; y < r.bottom - 60; y += 20) {
          const top = document.elementFromPoint(x, y);
          if (top !== canvas && top?.closest('.map-box > canvas') == null) continue;
          let room = Infinity;
          for (const c of scene.clusters) {
            room = Math.min(room, Math.hypot(r.left + v.x + c.x * v.k - x, r.top + v.y + c.y * v.k - y) - c.reach * v.k);
          }
          if (!best || room > best.room) best = { x, y, room };
        }
      }
      return best;
    }, (await drawn(page))!.scene);
    expect(empty!.room).toBeGreaterThan(40);
    await page.mouse.dblclick(empty!.x, empty!.y);
    await page.waitForFunction(() => localStorage.getItem('cairnstone.map.chatOffsets.v2') === '{}', null, { timeout: 10_000 });
    expect(commandsSent).toBe(0);
    await page.evaluate(() => localStorage.removeItem('cairnstone.map.chatOffsets.v2'));
  });

  it('shares an idea from the chat panel and shows the right actions per idea', async () => {
    const ember = ids.get('ember')!;
    const emberChat = projects[4].chats[0].id;
    await bridge.call('set_project_private', { id: ember, private: true });
    const page = await open();
    await mapReady(page, 5);
    await page.locator(`[data-chat-spot][data-chat="${cobaltChat.id}"]`).click();
    const panel = page.locator(`[data-chat-panel="${cobaltChat.id}"]`);
    await panel.locator('.idea-card').nth(1).waitFor();
    const card = panel.locator('.idea-card').first();
    await card.locator('[data-action="share"]').click();
    await card.locator('.share-picker button', { hasText: 'beacon' }).click();
    await screenshot(page, 'map-chat-panel-sharing');
    await card.locator('.share-picker .button.primary').click();
    await page.locator('.toast', { hasText: 'beacon' }).waitFor();
    const beacon = ids.get('beacon')!;
    expect((await readMap()).shares.some((sh) => sh.chat === cobaltChat.id && sh.to === beacon)).toBe(true);
    await card.locator('.share-chip', { hasText: 'beacon' }).waitFor();

    // A private project's ideas cannot be shared; a global idea is neither made global nor copied again.
    const detail = (await bridge.call('chat_detail', { id: emberChat })) as { ideas: Array<{ id: string }> };
    await bridge.call('make_global', { id: detail.ideas[0].id });
    await page.locator(`[data-chat-spot][data-chat="${emberChat}"]`).click();
    const emberPanel = page.locator(`[data-chat-panel="${emberChat}"]`);
    await emberPanel.locator('.idea-card').nth(1).waitFor();
    expect(await emberPanel.locator('[data-action="share"]').count()).toBe(0);
    const globalCard = emberPanel.locator(`.idea-card[data-idea="${detail.ideas[0].id}"]`);
    expect(await globalCard.locator('[data-action="global"]').count()).toBe(0);
    expect(await globalCard.locator('[data-action="copy"]').count()).toBe(0);
    expect(await emberPanel.locator('.idea-card').nth(1).locator('[data-action="copy"]').count()).toBe(1);
    await bridge.call('set_project_private', { id: ember, private: false });
  });

  it('drags an idea out of its card onto a project to share it, with Undo; its own project, Escape and Global', async () => {
    const cobalt = ids.get('cobalt')!;
    const detail = (await bridge.call('chat_detail', { id: cobaltChat.id })) as { ideas: Array<{ id: string; name: string }> };
    const idea = detail.ideas[1];
    const page = await open();
    await mapReady(page, 5);
    await page.locator(`[data-chat-spot][data-chat="${cobaltChat.id}"]`).click();
    const card = page.locator(`[data-chat-panel="${cobaltChat.id}"] .idea-card[data-idea="${idea.id}"]`);
    await card.locator('.idea-card-grip').waitFor();
    expect(await card.getAttribute('title')).toBe('Drag onto a project to share it, or onto Global to make it global');
    // A double click on the card is no drag and never reaches the map (where it would tidy it).
    await card.locator('.idea-card-description').dblclick();
    expect(await page.evaluate(() => localStorage.getItem('cairnstone.map.offsets.v2'))).toBeNull();
    expect(await page.locator('.map-ghost').count()).toBe(0);
    const sent: Array<{ name: string; args: unknown }> = [];
    page.on('request', (request) => {
      const name = /\/invoke\/(share_ideas|share_chat|make_global|unshare|link_projects)$/.exec(request.url())?.[1];
      if (name) sent.push({ name, args: request.postDataJSON() });
    });
    const sharesOf = async () => ((await bridge.call('chat_detail', { id: cobaltChat.id })) as { shares: Array<{ memory_id: string; project_id: number }> }).shares.filter((s) => s.memory_id === idea.id).map((s) => s.project_id);
    const before = await sharesOf();

    // A project left of the panel, clear of the toolbar and the dock, that does not have the idea yet.
    const panelLeft = (await page.locator('.chat-panel').boundingBox())!.x;
    const free: Array<{ id: number; name: string; x: number; y: number }> = [];
    for (const name of ['atlas', 'ember', 'beacon']) {
      const id = ids.get(name)!;
      const at = await pointOf(page, { project: id });
      if (!before.includes(id) && at.x < panelLeft - 40 && at.y > 200 && at.y < 700) free.push({ id, name, ...at });
    }
    expect(free.length).toBeGreaterThanOrEqual(2);
    const [to, second] = free;
    const targetName = to.name;
    const pickUp = async () => {
      const from = await centre(page, `[data-chat-panel] .idea-card[data-idea="${idea.id}"] .idea-card-description`);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x - 3, from.y, { steps: 2 });
      // Within 5 px the press is still only a press.
      expect(await page.locator('.map-ghost').count()).toBe(0);
      await page.mouse.move(from.x - 12, from.y, { steps: 2 });
      await page.locator('.map-ghost').waitFor();
    };

    // Over the project: the ghost, the hint and the target's pill say what a drop will do.
    await pickUp();
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await page.locator('.map-hint-bubble', { hasText: `Share with ${targetName}` }).waitFor();
    expect(await page.locator('.map-hint-bubble').textContent()).toBe(`Share with ${targetName} · hold ⇧ to pick several`);
    expect(await page.locator('.map-ghost').textContent()).toBe(`→${idea.name}1`);
    expect(await page.locator(`[data-project-tag="${to.id}"] .map-drop-pill`).textContent()).toBe('Share');
    expect(await page.locator('.map-dock').getAttribute('data-drop')).toBe('ready');
    // A dashed arrow runs from the idea's chat to the target.
    await sceneWhere(page, ({ scene }, to) => scene.dragArrows.some((a) => a.to === to), to.id);
    expect((await drawn(page))!.scene.dragArrows.length).toBe(1);
    await screenshot(page, 'map-idea-drag-in-progress');
    await page.mouse.up();
    const toast = page.locator('.toast', { hasText: `Shared “${idea.name}” with ${targetName}` });
    await toast.waitFor();
    expect(sent).toEqual([{ name: 'share_ideas', args: { ids: [idea.id], targets: [to.id] } }]);
    expect(await sharesOf()).toEqual([...before, to.id].sort((a, b) => a - b));
    await card.locator('.share-chip', { hasText: targetName }).waitFor();
    expect(await page.locator('.map-ghost').count()).toBe(0);
    await sceneWhere(page, ({ scene }) => scene.dragArrows.length === 0, null);
    await screenshot(page, 'map-idea-drag-shared');
    await toast.getByRole('button', { name: 'Undo' }).click();
    await card.locator('.share-chip', { hasText: targetName }).waitFor({ state: 'detached' });
    expect(await sharesOf()).toEqual(before);

    // With Shift held every project passed over is picked: one drop shares with all of them.
    sent.length = 0;
    await pickUp();
    await page.keyboard.down('Shift');
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.move(second.x, second.y, { steps: 8 });
    await page.locator('.map-hint-bubble', { hasText: `Share with ${to.name}, ${second.name}` }).waitFor();
    expect(await page.locator('.map-hint-bubble').textContent()).toBe(`Share with ${to.name}, ${second.name}`);
    await sceneWhere(page, ({ scene }) => scene.dragArrows.length === 2, null);
    await page.mouse.up();
    await page.keyboard.up('Shift');
    const both = page.locator('.toast', { hasText: `Shared “${idea.name}” with ${to.name}, ${second.name}` });
    await both.waitFor();
    expect(sent).toEqual([{ name: 'share_ideas', args: { ids: [idea.id], targets: [to.id, second.id] } }]);
    expect(await sharesOf()).toEqual([...before, to.id, second.id].sort((a, b) => a - b));
    await both.getByRole('button', { name: 'Undo' }).click();
    // The chips follow the refresh that comes after the undo's answer.
    await card.locator('.share-chip', { hasText: second.name }).waitFor({ state: 'detached' });
    expect(await sharesOf()).toEqual(before);

    // Back onto its own project, and a drag cancelled with Escape: nothing is sent.
    sent.length = 0;
    const home = await pointOf(page, { project: cobalt });
    await pickUp();
    await page.mouse.move(home.x, home.y, { steps: 8 });
    await page.locator('.map-hint-bubble', { hasText: 'Drop on a project to share' }).waitFor();
    await page.mouse.up();
    await page.locator('.map-ghost').waitFor({ state: 'detached' });
    await pickUp();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.locator(`[data-project-tag="${to.id}"] .map-drop-pill`).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.map-ghost').waitFor({ state: 'detached' });
    await page.mouse.up();
    // The panel stays open: Escape only ended the drag.
    expect(await page.locator(`[data-chat-panel="${cobaltChat.id}"]`).count()).toBe(1);
    expect(sent).toEqual([]);
    expect(await sharesOf()).toEqual(before);

    // Onto the global dock: the idea becomes global.
    const dock = await centre(page, '.map-dock');
    await pickUp();
    await page.mouse.move(dock.x, dock.y, { steps: 12 });
    await page.locator('.map-dock[data-drop="armed"]').waitFor();
    expect(await page.locator('.map-hint-bubble').textContent()).toBe('Drop on Global to make it global');
    expect(await page.locator('.map-dock').textContent()).toContain('Drop to make it global');
    await screenshot(page, 'map-idea-drag-global');
    await page.mouse.up();
    await page.locator('.toast', { hasText: 'The idea is now global' }).waitFor();
    expect(sent).toEqual([{ name: 'make_global', args: { id: idea.id } }]);
    const made = (await bridge.call('memory_detail', { id: idea.id })) as { memory?: { scope: string }; scope?: string };
    expect(made.memory?.scope ?? made.scope).toBe('global');
  });

  it('shows an idea drag in Spanish and in the dark, and a cancelled one sends nothing', async () => {
    const detail = (await bridge.call('chat_detail', { id: cobaltChat.id })) as { ideas: Array<{ id: string; scope: string }> };
    const idea = detail.ideas.find((i) => i.scope !== 'global')!;
    const atlas = ids.get('atlas')!;
    let sent = 0;
    for (const [scheme, locale, name, hint] of [
      ['dark', 'en-US', 'map-idea-drag-dark', 'Share with atlas · hold ⇧ to pick several'],
      ['light', 'es-ES', 'map-idea-drag-es', 'Compartir con atlas · mantén ⇧ para elegir varios'],
    ] as const) {
      const page = await open({ scheme, locale });
      page.on('request', (request) => {
        if (/\/invoke\/(share_ideas|make_global)$/.test(request.url())) sent++;
      });
      await mapReady(page, 5);
      // The chat's centre carries the dot of its idea made global above.
      await page.locator(`[data-chat-spot][data-chat="${cobaltChat.id}"]`).click();
      const from = await centre(page, `.idea-card[data-idea="${idea.id}"] .idea-card-description`);
      const to = await pointOf(page, { project: atlas });
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x - 12, from.y, { steps: 3 });
      await page.mouse.move(to.x, to.y, { steps: 10 });
      await page.locator('.map-hint-bubble', { hasText: hint }).waitFor();
      await screenshot(page, name);
      await page.keyboard.press('Escape');
      await page.locator('.map-ghost').waitFor({ state: 'detached' });
      await page.mouse.up();
    }
    expect(sent).toBe(0);
  });

  it('opens the chat picker with the queued chats ticked and clears the queue', async () => {
    const queued = [idle[1].id, idle[2].id];
    await bridge.call('ask_chat_ideas', { ids: queued });
    const page = await open();
    await mapReady(page, 5);
    await page.locator('.map-toolbar button', { hasText: 'Choose chats…' }).click();
    const dialog = page.locator('[role="dialog"]');
    await dialog.locator('.pick-row').first().waitFor();
    const ticked = await dialog.locator('.pick-row').evaluateAll((rows) =>
      rows.filter((r) => (r.querySelector('input') as HTMLInputElement).checked).map((r) => (r as HTMLElement).dataset.pick),
    );
    expect([...ticked].sort()).toEqual([...queued].sort());
    await screenshot(page, 'map-chat-picker');
    for (const id of queued) await dialog.locator(`[data-pick="${id}"] input`).click();
    const asks: unknown[] = [];
    page.on('request', (request) => {
      if (request.url().includes('/invoke/ask_chat_ideas')) asks.push(request.postDataJSON());
    });
    await dialog.locator('.button.primary', { hasText: 'Clear the queue' }).click();
    await page.locator('.toast', { hasText: 'Queue cleared' }).waitFor();
    expect(asks).toEqual([{ ids: [] }]);
    expect(await page.locator('[role="dialog"]').count()).toBe(0);
  });

  it('shows the table by project for an unknown stored grouping, keeps a folded section folded, accepts in bulk', async () => {
    const beacon = ids.get('beacon')!;
    const proposed = await seedIdeas(bridge, home.data, beacon, { id: projects[1].chats[1].id, title: 'Beacon bulk', ago: 0, accepted: 0, proposed: 2 });
    const page = await open({ storage: { 'cairnstone.map.mode': 'table', 'cairnstone.table.groupBy': '"foo"' } });
    await page.locator('.table-body[data-mode="project"] .table-row').first().waitFor();
    expect(await page.locator('.table-groupby [role="radio"][aria-checked="true"]').textContent()).toBe('Project');
    await screenshot(page, 'table-by-project');

    const section = page.locator(`[data-section="p${beacon}"]`);
    await section.locator('.table-fold').click();
    await page.reload();
    await page.locator('.table-body .table-row').first().waitFor();
    expect(await page.locator(`[data-section="p${beacon}"] .table-fold`).getAttribute('aria-expanded')).toBe('false');
    expect(await page.evaluate(() => localStorage.getItem('cairnstone.table.collapsed'))).toBe(JSON.stringify([`p${beacon}`]));
    await page.locator(`[data-section="p${beacon}"] .table-fold`).click();

    for (const id of proposed) await page.locator(`[data-row="${id}"] input[type="checkbox"]`).click();
    await screenshot(page, 'table-bulk-selection');
    await page.locator('.table-bulk .button.primary', { hasText: 'Accept 2' }).click();
    await page.locator('.toast', { hasText: '2 ideas accepted' }).waitFor();
    for (const id of proposed) {
      const memory = (await bridge.call('memory_detail', { id })) as { memory?: { status: string }; status?: string };
      expect(memory.memory?.status ?? memory.status).toBe('reviewed');
    }
    for (const m of ['chat', 'state', 'none']) {
      await page.locator('.table-groupby [role="radio"]', { hasText: ({ chat: 'Chat', state: 'State', none: 'None' } as Record<string, string>)[m] }).click();
      await page.locator(`.table-body[data-mode="${m}"] .table-row`).first().waitFor();
      await screenshot(page, `table-by-${m}`);
    }
  });

  it('copies from a row menu, moves in bulk with Undo and shares in bulk, as the backend then reads', async () => {
    const [ember, cobalt, delta, beacon] = ['ember', 'cobalt', 'delta', 'beacon'].map((name) => ids.get(name)!);
    type Idea = { id: string; name: string; project_id: number | null; status: string; scope: string };
    const ideasOf = async (project: number) =>
      ((await bridge.call('ideas')) as { ideas: Idea[] }).ideas.filter((i) => i.project_id === project && i.scope !== 'global');
    const statusOf = async (id: string) => {
      const answer = (await bridge.call('memory_detail', { id })) as { memory?: { status: string }; status?: string };
      return answer.memory?.status ?? answer.status;
    };
    const [first, second] = (await ideasOf(ids.get('atlas')!)).filter((i) => i.status === 'reviewed');
    const page = await open({ storage: { 'cairnstone.map.mode': 'table', 'cairnstone.table.groupBy': '"project"' } });
    await page.locator(`[data-row="${first.id}"]`).waitFor();

    await page.locator(`[data-row="${first.id}"] .table-act .row-menu-trigger`).click();
    const menu = page.locator('.row-menu');
    expect(await menu.locator('[role="menuitem"]').allTextContents()).toEqual(['Share with…', 'Make global', 'Copy to…', 'Move to…', 'Discard']);
    await screenshot(page, 'table-row-menu');
    await menu.locator('[role="menuitem"]', { hasText: 'Copy to…' }).click();
    expect(await menu.locator('.row-menu-hint').textContent()).toBe('Copy to which project?');
    await screenshot(page, 'table-row-menu-pick');
    await menu.locator(`[data-project="${cobalt}"]`).click();
    await page.locator('.toast', { hasText: `“${first.name}” copied to cobalt` }).waitFor();
    expect((await ideasOf(cobalt)).map((i) => i.name)).toContain(first.name);

    for (const idea of [first, second]) await page.locator(`[data-row="${idea.id}"] input[type="checkbox"]`).click();
    await page.locator('.table-bulk .button', { hasText: 'Move to…' }).click();
    await screenshot(page, 'table-bulk-move');
    await page.locator(`.row-menu [data-project="${delta}"]`).click();
    const moved = page.locator('.toast', { hasText: '2 ideas moved to delta' });
    await moved.waitFor();
    expect(await page.locator('.table-bulk').count()).toBe(0);
    expect([await statusOf(first.id), await statusOf(second.id)]).toEqual(['archived', 'archived']);
    expect((await ideasOf(delta)).map((i) => i.name)).toEqual(expect.arrayContaining([first.name, second.name]));
    await moved.getByRole('button', { name: 'Undo' }).click();
    await page.locator('.toast', { hasText: 'Undone' }).waitFor();
    expect([await statusOf(first.id), await statusOf(second.id)]).toEqual(['reviewed', 'reviewed']);
    expect((await ideasOf(delta)).map((i) => i.name)).not.toContain(first.name);

    const [sharing] = (await ideasOf(beacon)).filter((i) => i.status === 'reviewed');
    await page.locator(`[data-row="${sharing.id}"]`).waitFor();
    await page.locator(`[data-row="${sharing.id}"] input[type="checkbox"]`).click();
    await page.locator('.table-bulk .button', { hasText: 'Share with…' }).click();
    await page.locator(`.row-menu [data-project="${ember}"]`).click();
    await page.locator(`.row-menu [data-project="${cobalt}"]`).click();
    await page.locator('.row-menu-confirm', { hasText: 'Share with 2' }).click();
    await page.locator('.toast', { hasText: `“${sharing.name}”` }).waitFor();
    const shared = (await readMap()).shares.filter((s) => (s as { memories?: string[] }).memories?.includes(sharing.id)).map((s) => s.to);
    expect(shared.sort()).toEqual([ember, cobalt].sort());
  });

  it('spreads many projects without overlapping discs', async () => {
    const words = ['orbit', 'quartz', 'harbor', 'lumen', 'sable', 'tundra', 'vertex', 'willow', 'zephyr', 'basalt', 'cinder', 'dune'];
    const many: FixtureProject[] = Array.from({ length: 36 }, (_, i) => ({
      name: `${words[i % words.length]}-${Math.floor(i / words.length) + 1}`,
      chats: Array.from({ length: 1 + (i % 4) }, (_, j) => ({
        id: chatId(),
        title: `${words[(i + j) % words.length]} task ${j + 1}`,
        ago: 10 * i + j,
        accepted: 1 + ((i + j) % 3),
      })),
    }));
    const more = await buildMap(bridge, home, work, many);
    await bridge.call('link_projects', { a: more.get('orbit-1'), b: more.get('quartz-1') });
    await bridge.call('link_projects', { a: more.get('quartz-1'), b: more.get('harbor-1') });
    const page = await open();
    await mapReady(page, 41);
    const discs = (await drawn(page))!.scene.clusters.map((c) => ({ x: c.x, y: c.y, r: c.reach }));
    expect(discs).toHaveLength(41);
    const clashes: string[] = [];
    for (let i = 0; i < discs.length; i++)
      for (let j = i + 1; j < discs.length; j++)
        if (Math.hypot(discs[i].x - discs[j].x, discs[i].y - discs[j].y) < discs[i].r * 0.5 + discs[j].r * 0.5) clashes.push(`${i}/${j}`);
    expect(clashes).toEqual([]);
    await screenshot(page, 'map-many-projects');
    const dark = await open({ scheme: 'dark', locale: 'es-ES' });
    await mapReady(dark, 41);
    await screenshot(dark, 'map-many-projects-dark-es');
    // Importing and seeding 36 projects through the real commands takes most of a minute on a busy machine.
  }, 180_000);

  it('cuts long project names with an ellipsis on the map and in the chat panel, the whole name in a tooltip', async () => {
    const unbroken = `Infrastructure${'Migration'.repeat(12)}Plan`.slice(0, 120);
    const spaced = Array.from({ length: 20 }, (_, i) => `word${i}`).join(' ').padEnd(120, 'x');
    const chats = [{ id: chatId(), title: 'Unbroken'.repeat(13), ago: 1, accepted: 1 }, { id: chatId(), title: 'Spaced chat', ago: 2, accepted: 1 }];
    const more = await buildMap(bridge, home, work, [
      { name: unbroken, chats: [chats[0]] },
      { name: spaced, chats: [chats[1]] },
    ]);
    const page = await open();
    const shown = (await readMap()).projects.length;
    await page.waitForFunction((n) => document.querySelectorAll('[data-project-tag]').length >= n, shown);
    await page.waitForFunction(() => (document.querySelector('canvas.map-canvas') as { mapView?: unknown } | null)?.mapView !== undefined);
    for (const [name, chat] of [[unbroken, chats[0]], [spaced, chats[1]]] as const) {
      const tag = page.locator(`[data-project-tag="${more.get(name)}"]`);
      // A crowded map hides a light name that finds no free place, and builds nothing of it: zoomed in on its
      // project, the name finds room.
      const hidden = () => tag.evaluate((e) => e.classList.contains('hidden'));
      for (let i = 0; i < 12 && (await hidden()); i++) {
        const at = await pointOf(page, { project: more.get(name)! });
        await page.mouse.move(at.x, at.y);
        await page.mouse.wheel(0, -100);
        await page.waitForTimeout(400);
      }
      await expect.poll(hidden).toBe(false);
      const text = tag.locator('.map-project-text');
      const measured = await text.evaluate((e) => ({ scroll: e.scrollWidth, client: e.clientWidth, tag: e.closest('button')!.getBoundingClientRect().width }));
      expect(measured.scroll).toBeGreaterThan(measured.client);
      expect(measured.tag).toBeLessThan(320);
      expect(await tag.locator('.map-project-name').getAttribute('title')).toBe(name);

      const dot = await pointOf(page, { chat: chat.id });
      await page.mouse.click(dot.x, dot.y);
      const panel = page.locator(`[data-chat-panel="${chat.id}"]`);
      await panel.locator('.chat-panel-title').waitFor();
      const boxes = await panel.evaluate((p) => {
        const r = (e: Element) => e.getBoundingClientRect();
        const inside = (e: Element) => r(e).left >= r(p).left - 0.5 && r(e).right <= r(p).right + 0.5;
        const project = p.querySelector('.chat-panel-project')!;
        const title = p.querySelector('.chat-panel-title')!;
        return { project: inside(project), close: inside(p.querySelector('.chat-panel-head .icon-button')!), title: inside(title) && title.scrollWidth <= title.clientWidth + 1, tooltip: project.getAttribute('title') };
      });
      expect(boxes).toEqual({ project: true, close: true, title: true, tooltip: name });
      await screenshot(page, name === unbroken ? 'map-long-name-unbroken' : 'map-long-name-spaced');
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
    }
  }, 120_000);

  it('raised no script or console error on the way', () => {
    expect(errors).toEqual([]);
  });
});
