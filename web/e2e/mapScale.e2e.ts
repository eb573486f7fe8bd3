// The map on a heavy user's data (220 projects, some 8,000 chats on the map, over a thousand share arrows):
// every project on screen after "Fit", a pan and a wheel zoom that move the view (the drawing moves while the
// gesture runs and is drawn for the new view once it rests), hover and clicks that hit what is drawn under the
// pointer, a chat dragged onto another project shares it, the keyboard reaches chats, and nothing raises an
// error. One session for the file: the data takes some 20 s to write.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot } from './harness';
import { openLargeSession } from './largeFixture';
import type { Session } from './fixture';

let session: Session;
let page: Page;

interface View {
  x: number;
  y: number;
  k: number;
}
interface Drawn {
  view: View;
  scene: {
    clusters: Array<{ id: number; x: number; y: number; reach: number }>;
    chats: Array<{ id: string; project: number; x: number; y: number; r: number }>;
    shares: Array<{ key: string }>;
  };
  left: number;
  top: number;
  width: number;
  height: number;
  /** The drawn canvas stands moved for a view that has not been drawn yet. */
  shifted: boolean;
}
interface MapAnswer {
  projects: Array<{ id: number; name: string; private: boolean }>;
  chats: Array<{ id: string; project_id: number; title: string; ideas: number }>;
  shares: Array<{ chat: string; to: number }>;
}

/** The view on screen and the canvas's box; with the scene (heavy: thousands of marks) when asked. */
const drawn = (withScene = true) =>
  page.evaluate((withScene) => {
    const canvas = document.querySelector('canvas.map-canvas') as (HTMLCanvasElement & { mapScene?: unknown; mapView?: unknown }) | null;
    if (!canvas?.mapScene || !canvas.mapView) return null;
    const r = canvas.getBoundingClientRect();
    return {
      view: canvas.mapView,
      scene: withScene ? canvas.mapScene : { clusters: [], chats: [], shares: [] },
      left: r.left,
      top: r.top,
      width: r.width,
      height: r.height,
      shifted: canvas.style.transform !== '',
    } as Drawn;
  }, withScene);

/** The view once it has rested and been drawn sharp for it, with the scene drawn for it. */
async function rested(): Promise<Drawn> {
  const until = Date.now() + 20_000;
  for (let last = ''; ; ) {
    const d = await drawn(false);
    const now = d ? JSON.stringify(d.view) : '';
    if (d && !d.shifted && now === last) return (await drawn())!;
    if (Date.now() > until) throw new Error('the map never came to rest');
    last = now;
    await page.waitForTimeout(250);
  }
}

const onPage = (d: Drawn, p: { x: number; y: number }) => ({ x: d.left + d.view.x + p.x * d.view.k, y: d.top + d.view.y + p.y * d.view.k });
const readMap = () => session.bridge.call('cairn_map', { filter: { days: null, include_empty: false } }) as Promise<MapAnswer>;

/** Turns the wheel over a point until the scale reaches at least k. */
async function zoomTo(at: { x: number; y: number }, k: number): Promise<Drawn> {
  await page.mouse.move(at.x, at.y);
  for (let i = 0; i < 40 && (await drawn(false))!.view.k < k; i++) await page.mouse.wheel(0, -100);
  return rested();
}

/** Back to the whole map. */
async function fitAll(): Promise<Drawn> {
  await page.locator('.map-zoom-fit').click();
  return rested();
}

let map: MapAnswer;

beforeAll(async () => {
  session = await openLargeSession();
  page = session.page;
  await page.setViewportSize({ width: 1240, height: 820 });
  map = await readMap();
  await page.locator('[data-project-tag]').nth(map.projects.length - 1).waitFor({ state: 'attached', timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await session?.close();
});

// Zooming in on one chat of a map this size takes a dozen wheel notches, each a frame of the whole page.
describe('the map on a heavy user’s data', { timeout: 120_000 }, () => {
  it('shows every project below the toolbar after Fit, with readable counts, and saves the picture', async () => {
    const d = await fitAll();
    const toolbar = (await page.locator('.map-toolbar').boundingBox())!;
    const off = d.scene.clusters.filter((c) => {
      const at = onPage(d, c);
      return at.x < d.left || at.x > d.left + d.width || at.y < toolbar.y + toolbar.height || at.y > d.top + d.height;
    });
    expect(d.scene.clusters.length).toBe(map.projects.length);
    expect(off.map((c) => c.id)).toEqual([]);
    // The toolbar sits on its own background, above the names.
    expect(await page.locator('.map-toolbar').evaluate((e) => getComputedStyle(e).backgroundColor)).not.toBe('rgba(0, 0, 0, 0)');
    // Names that stay shown do not pile up: no two visible project tags overlap by more than a sliver.
    const boxes = await page.locator('[data-project-tag]:not(.hidden)').evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom };
      }),
    );
    expect(boxes.length).toBeGreaterThan(0);
    const piled: string[] = [];
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i];
        const b = boxes[j];
        const w = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
        const h = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
        if (w > 2 && h > 2) piled.push(`${i}/${j}`);
      }
    expect(piled).toEqual([]);
    // A map too large to animate shows its names at once: faded in, none could be read in its first frame.
    expect(await page.locator('[data-project-tag]').first().evaluate((e) => getComputedStyle(e).animationName)).toBe('none');
    await screenshot(page, 'map-large-fit');
  });

  it('pans with the pointer on empty background and zooms with the wheel about the pointer', async () => {
    const d = await fitAll();
    // Empty background: the canvas itself under the point, no cluster's reach around it.
    const free = await page.evaluate(() => {
      const canvas = document.querySelector('canvas.map-canvas') as HTMLCanvasElement & { mapScene: Drawn['scene']; mapView: View };
      const { mapScene: scene, mapView: v } = canvas;
      const box = canvas.getBoundingClientRect();
      for (let y = 760; y > 260; y -= 10)
        for (let x = 1100; x > 300; x -= 10) {
          if (document.elementFromPoint(x, y) !== canvas) continue;
          // The view places the world in the map box, which starts right of the sidebar.
          const bx = x - box.left;
          const by = y - box.top;
          if (scene.clusters.some((c) => Math.hypot(v.x + c.x * v.k - bx, v.y + c.y * v.k - by) < c.reach * v.k + 8)) continue;
          return { x, y };
        }
      return null;
    });
    expect(free).not.toBeNull();
    await page.mouse.move(free!.x, free!.y);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(free!.x - i * 6, free!.y - i * 3);
    await page.mouse.up();
    const panned = await rested();
    expect(panned.view.k).toBe(d.view.k);
    expect(panned.view.x - d.view.x).toBeCloseTo(-120, 0);
    expect(panned.view.y - d.view.y).toBeCloseTo(-60, 0);

    // Three notches in: the world point under the pointer stays under it.
    const at = { x: 620, y: 480 };
    const world = { x: (at.x - panned.left - panned.view.x) / panned.view.k, y: (at.y - panned.top - panned.view.y) / panned.view.k };
    await page.mouse.move(at.x, at.y);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    const zoomed = await rested();
    expect(zoomed.view.k / panned.view.k).toBeGreaterThan(1.5);
    const back = onPage(zoomed, world);
    expect(Math.abs(back.x - at.x)).toBeLessThan(1);
    expect(Math.abs(back.y - at.y)).toBeLessThan(1);
  });

  it('names every project tag it shows, also those a zoom brings out, and builds none of those it hides', async () => {
    const names = new Map(map.projects.map((p) => [String(p.id), p.name]));
    const tags = () =>
      page.locator('[data-project-tag]').evaluateAll((els) =>
        els.map((e) => ({
          id: (e as HTMLElement).dataset.projectTag!,
          hidden: e.classList.contains('hidden'),
          name: e.querySelector('.map-project-text')?.textContent ?? null,
          elements: e.querySelectorAll('*').length,
        })),
      );
    const d = await fitAll();
    const fitted = await tags();
    expect(fitted.filter((t) => t.hidden).length).toBeGreaterThan(0);
    for (const t of fitted) expect(t.hidden ? t.elements : t.name).toBe(t.hidden ? 0 : names.get(t.id));

    const at = { x: d.left + d.width / 2, y: d.top + d.height / 2 };
    await page.mouse.move(at.x, at.y);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    await rested();
    const zoomed = await tags();
    const shownBefore = new Set(fitted.filter((t) => !t.hidden).map((t) => t.id));
    expect(zoomed.filter((t) => !t.hidden && !shownBefore.has(t.id)).length).toBeGreaterThan(0);
    for (const t of zoomed) expect(t.hidden ? t.elements : t.name).toBe(t.hidden ? 0 : names.get(t.id));
  });

  it('hovers and clicks the chat drawn under the pointer, also in the middle of a zoom', async () => {
    let d = await fitAll();
    // The largest chat of the largest project, zoomed in on until its dot is a few pixels wide.
    const sizes = new Map<number, number>();
    for (const c of d.scene.chats) sizes.set(c.project, (sizes.get(c.project) ?? 0) + 1);
    const project = [...sizes].sort((a, b) => b[1] - a[1])[0][0];
    const chat = d.scene.chats.filter((c) => c.project === project).sort((a, b) => b.r - a.r)[0];
    d = await zoomTo(onPage(d, chat), 1);
    let at = onPage(d, d.scene.chats.find((c) => c.id === chat.id)!);
    // What lies over the dot is the canvas or the chat's own spot: nothing else catches the pointer there.
    await page.mouse.move(at.x, at.y);
    const title = map.chats.find((c) => c.id === chat.id)!.title;
    await expect.poll(() => page.locator('.map-tooltip').textContent()).toContain(title.slice(0, 20));

    // A move back onto the chat just left showed no tooltip when the page's render lagged behind the moves (the
    // hover was compared with the last render's). Right after a notch about the chat, before the view rests and
    // is drawn again, the pointer moved off and back finds the chat by the view, not by the drawn bitmap or
    // the names still scaled with it.
    await page.mouse.wheel(0, -100);
    await page.mouse.move(at.x + 40, at.y + 40);
    await page.mouse.move(at.x, at.y);
    await expect.poll(() => page.locator('.map-tooltip').textContent()).toContain(title.slice(0, 20));

    d = await rested();
    at = onPage(d, d.scene.chats.find((c) => c.id === chat.id)!);
    await page.mouse.click(at.x, at.y);
    await page.locator(`[data-chat-panel="${chat.id}"] .chat-panel-title`).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-chat-panel]').waitFor({ state: 'detached' });
  });

  it('shares a chat dragged onto a neighbouring project', async () => {
    let d = await fitAll();
    const open = new Set(map.projects.filter((p) => !p.private).map((p) => p.id));
    const shared = new Set(map.shares.map((s) => `${s.chat}>${s.to}`));
    // A chat with ideas in an open project, and the nearest other open project it is not shared with yet.
    let best: { chat: Drawn['scene']['chats'][number]; to: Drawn['scene']['clusters'][number]; d: number } | null = null;
    const withIdeas = new Set(map.chats.filter((c) => c.ideas > 0).map((c) => c.id));
    for (const a of d.scene.clusters) {
      if (!open.has(a.id)) continue;
      const chat = d.scene.chats.find((c) => c.project === a.id && withIdeas.has(c.id));
      if (!chat) continue;
      for (const b of d.scene.clusters) {
        if (b.id === a.id || !open.has(b.id) || shared.has(`${chat.id}>${b.id}`)) continue;
        const gap = Math.hypot(b.x - chat.x, b.y - chat.y);
        if (!best || gap < best.d) best = { chat, to: b, d: gap };
      }
    }
    expect(best).not.toBeNull();
    const { chat, to } = best!;
    // Zoomed in about the middle of the two until the chat's dot can be picked up.
    const middle = onPage(d, { x: (chat.x + to.x) / 2, y: (chat.y + to.y) / 2 });
    d = await zoomTo(middle, Math.min(1, 500 / Math.max(best!.d, 1)));
    const from = onPage(d, d.scene.chats.find((c) => c.id === chat.id)!);
    const target = onPage(d, d.scene.clusters.find((c) => c.id === to.id)!);
    for (const p of [from, target]) {
      expect(p.x).toBeGreaterThan(d.left);
      expect(p.x).toBeLessThan(d.left + d.width);
      expect(p.y).toBeGreaterThan(d.top);
      expect(p.y).toBeLessThan(d.top + d.height);
    }
    const sent: string[] = [];
    page.on('request', (request) => {
      const name = /\/invoke\/(share_chat|share_ideas|link_projects)$/.exec(request.url())?.[1];
      if (name) sent.push(name);
    });
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 10, from.y + 10, { steps: 2 });
    await page.mouse.move(target.x, target.y, { steps: 10 });
    await expect.poll(() => page.locator(`[data-project-tag="${to.id}"] .map-drop-pill`).textContent()).toBe('Share');
    await page.mouse.up();
    await expect.poll(() => sent).toEqual(['share_chat']);
    // The page reads the map again after the share and draws its arrow; the program has it stored.
    const key = `${chat.id}>${to.id}`;
    await expect
      .poll(() => page.evaluate((key) => (document.querySelector('canvas.map-canvas') as unknown as { mapScene: Drawn['scene'] }).mapScene.shares.some((s) => s.key === key), key), { timeout: 15_000 })
      .toBe(true);
    expect((await readMap()).shares.some((s) => s.chat === chat.id && s.to === to.id)).toBe(true);
  });

  it('reaches a chat with the keyboard and opens its panel', async () => {
    await fitAll();
    const spots = page.locator('[data-chat-spot]');
    expect(await spots.count()).toBeGreaterThan(0);
    let reached: string | null = null;
    for (let i = 0; i < 400 && reached === null; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.chatSpot !== undefined ? (document.activeElement as HTMLElement).dataset.chat! : null);
    }
    expect(reached).not.toBeNull();
    await page.keyboard.press('Enter');
    await page.locator(`[data-chat-panel="${reached}"] .chat-panel-title`).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-chat-panel]').waitFor({ state: 'detached' });
  });

  it('raised no script or console error on the way', () => {
    expect(session.problems).toEqual([]);
  });
});
