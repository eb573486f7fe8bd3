// How the page looks, measured in Chromium against the real commands: the colours of every kind of button in every
// state in both schemes, the focus ring, an accessibility scan of every screen in both schemes, a 120-character
// project name on every screen it appears on, and screenshots of every screen in both languages and schemes.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import AxeBuilder from '@axe-core/playwright';
import type { Page } from 'playwright-core';
import { daysAgo, writeChat } from './claudeFixture';
import { nav, openSession, type Session } from './fixture';
import { screenshot } from './harness';

// A long project name with a long unbroken word, as a folder may be named.
const LONG = `Platform ${'Observabilityandreliabilityengineering'.repeat(2)} workstream for the quarterly infrastructure review`.slice(0, 120);
const LONG_CHAT = '0c0c0c0c-1111-4222-8333-000000000001';

let s: Session;
let longId: number;
let longIdea: string;

beforeAll(async () => {
  s = await openSession((claude) => {
    writeChat(claude, `/nonexistent-cairn/${LONG}`, LONG_CHAT, `Tidy ${'averyveryverylongunbrokenchattitle'.repeat(3)}`, [
      { at: daysAgo(1), prompt: 'Tidy', output: 31721, input: 1200 },
    ]);
    writeChat(claude, '/nonexistent-cairn/api', '0c0c0c0c-1111-4222-8333-000000000002', 'Add the health check', [
      { at: daysAgo(2), prompt: 'Add the health check', output: 700, input: 100 },
    ]);
  });
  const overview = (await s.bridge.call('overview')) as { projects: Array<{ id: number; name: string }> };
  longId = overview.projects.find((p) => p.name === LONG)!.id;
  const edit = { name: 'Keep the build green', description: 'Every push runs the suite.', body: 'Every push runs the suite.', type: 'project', scope: 'project' };
  longIdea = ((await s.bridge.call('create_memory', { projectId: longId, edit })) as { id: string }).id;
  const proposed = (await s.bridge.call('create_memory', { projectId: longId, edit: { ...edit, name: 'Review the map tests' } })) as { id: string };
  await s.bridge.call('propose', { id: proposed.id });
  await s.bridge.call('usage_refresh', { days: 30 });
});

afterAll(async () => {
  await s?.close();
});

type Scheme = 'light' | 'dark';

async function scheme(page: Page, colorScheme: Scheme) {
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
}

// Colours are read as the browser computes them (rgb(), color(srgb …), color-mix results), turned into RGBA by a
// canvas, and composed over the element's ancestors down to the page, so a translucent hover tone counts as seen.
const READ_COLOURS = `(element) => {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = '#000';
    context.fillStyle = css;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const layers = [];
  for (let at = element; at; at = at.parentElement) layers.push(rgba(getComputedStyle(at).backgroundColor));
  let background = [255, 255, 255, 1];
  for (const layer of layers.reverse()) background = over(layer, background);
  const style = getComputedStyle(element);
  const text = over(rgba(style.color), background);
  const ring = style.outlineStyle === 'none' ? null : over(rgba(style.outlineColor), rgba(getComputedStyle(document.body).backgroundColor));
  const luminance = ([r, g, b]) => {
    const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  return {
    contrast: ratio(text, background),
    ring: ring && { width: parseFloat(style.outlineWidth), contrast: ratio(ring, rgba(getComputedStyle(document.body).backgroundColor)) },
    opacity: parseFloat(style.opacity),
  };
}`;

interface Colours {
  contrast: number;
  ring: { width: number; contrast: number } | null;
  opacity: number;
}

const KINDS = ['', 'primary', 'danger', 'quiet', 'small', 'small primary', 'small danger'];

describe('buttons', () => {
  for (const colorScheme of ['light', 'dark'] as Scheme[]) {
    it(`keep their text readable in every state, with a focus ring, in the ${colorScheme} scheme`, async () => {
      // Every primary button went blank under the pointer: the general hover rule outranked the primary one.
      const page = s.page;
      await scheme(page, colorScheme);
      await nav(page, 'settings').click();
      await page.evaluate((kinds) => {
        document.getElementById('button-probe')?.remove();
        const probe = document.createElement('div');
        probe.id = 'button-probe';
        probe.style.cssText = 'position:fixed;left:240px;top:60px;z-index:99;display:flex;gap:12px;padding:12px;background:var(--bg)';
        for (const [i, kind] of kinds.entries()) {
          for (const disabled of [false, true]) {
            const button = document.createElement('button');
            button.className = `button ${kind}`;
            button.textContent = 'Next';
            button.disabled = disabled;
            button.dataset.probe = `${i}${disabled ? 'd' : ''}`;
            probe.append(button);
          }
        }
        document.body.append(probe);
      }, KINDS);
      const read = (i: number, disabled = false) =>
        page.locator(`[data-probe="${i}${disabled ? 'd' : ''}"]`).evaluate(new Function(`return ${READ_COLOURS}`)() as (e: Element) => Colours);
      const failures: string[] = [];
      for (const [i, kind] of KINDS.entries()) {
        const probe = page.locator(`[data-probe="${i}"]`);
        const states: Array<[string, () => Promise<void>]> = [
          ['rest', () => page.mouse.move(5, 5)],
          ['hover', () => probe.hover()],
          ['pressed', async () => {
            await probe.hover();
            await page.mouse.down();
          }],
          ['focus', async () => {
            await page.mouse.up();
            await page.mouse.move(5, 5);
            await page.keyboard.press('Shift');
            await probe.focus();
          }],
        ];
        for (const [state, enter] of states) {
          await enter();
          const colours = await read(i);
          if (colours.contrast < 4.5) failures.push(`${kind || 'plain'} ${state}: text ${colours.contrast.toFixed(2)} : 1`);
          if (state === 'focus' && (!colours.ring || colours.ring.width < 2 || colours.ring.contrast < 3)) {
            failures.push(`${kind || 'plain'} focus: ring ${JSON.stringify(colours.ring)}`);
          }
          if (state !== 'focus' && colours.ring && colours.ring.width > 0) failures.push(`${kind || 'plain'} ${state}: a ring without focus`);
        }
        await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
        const disabled = await read(i, true);
        if (disabled.opacity >= 1 || disabled.contrast < 4.5) failures.push(`${kind || 'plain'} disabled: ${JSON.stringify(disabled)}`);
        await page.locator(`[data-probe="${i}d"]`).hover();
        const disabledHover = await read(i, true);
        if (disabledHover.contrast < 4.5) failures.push(`${kind || 'plain'} disabled hover: ${disabledHover.contrast.toFixed(2)} : 1`);
      }
      await page.mouse.up();
      await page.evaluate(() => document.getElementById('button-probe')?.remove());
      expect(failures).toEqual([]);
    });
  }
});

/** Screens to scan and photograph: how to get there, and what shows it is drawn. */
const SCREENS: Array<[name: string, open: (page: Page) => Promise<void>]> = [
  ['map', async (page) => {
    // The screen before may have left the table chosen: the map is asked for, as the table is below.
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'map'));
    await page.reload();
    await nav(page, 'map').click();
    await page.locator('[data-screen="map"]').waitFor();
    // The map is drawn once its canvas holds the projects' scene and their names stand in place: the screen
    // shows its loading note until the map's answer arrives, and the photograph used to catch it there.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('canvas.map-canvas') as (HTMLCanvasElement & { mapScene?: { clusters: unknown[] } }) | null;
      return (canvas?.mapScene?.clusters.length ?? 0) > 0 && document.querySelector('.map-labels:not([data-waiting]) [data-project-tag]') !== null;
    });
  }],
  ['table', async (page) => {
    await nav(page, 'map').click();
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await page.reload();
    await page.locator('.table-row').first().waitFor();
  }],
  ['ideas', async (page) => {
    await nav(page, 'ideas').click();
    await page.locator('[data-screen="ideas"]').waitFor();
  }],
  ['inbox', async (page) => {
    await nav(page, 'inbox').click();
    await page.locator('[data-screen="inbox"] .review-card').first().waitFor();
    // The suggestions are drawn in the frame after the first cards.
    await page.locator('[data-screen="inbox"] .suggestion-card').first().waitFor();
  }],
  ['global', async (page) => {
    await nav(page, 'global').click();
    await page.locator('[data-screen="global"]').waitFor();
  }],
  ['usage', async (page) => {
    await nav(page, 'usage').click();
    await page.locator('[data-screen="usage"] .usage-bars').waitFor();
  }],
  ['settings', async (page) => {
    await nav(page, 'settings').click();
    await page.locator('[data-screen="settings"] [data-card="integration"]').waitFor();
  }],
  ['project', (page) => openProject(page)],
  ['drawer', async (page) => {
    await nav(page, 'global').click();
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await page.reload();
    await page.locator('.table-row .table-idea-name').first().waitFor();
    await page.locator(`[data-row="${longIdea}"] .table-idea-name`).click();
    await page.locator('.drawer .drawer-name').waitFor();
  }],
];

async function openProject(page: Page) {
  await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
  await page.reload();
  await page.locator('.table-row').first().waitFor();
  await page.locator(`[data-section="p${longId}"] .table-section-name`).click();
  await page.locator('.project-page .project-name').waitFor();
}

describe('accessibility scan', () => {
  for (const colorScheme of ['light', 'dark'] as Scheme[]) {
    it(`finds nothing serious or critical on any screen in the ${colorScheme} scheme`, { timeout: 180_000 }, async () => {
      const page = s.page;
      await scheme(page, colorScheme);
      const found: string[] = [];
      const scan = async (name: string) => {
        const result = await new AxeBuilder({ page }).analyze();
        for (const v of result.violations) {
          if (v.impact !== 'serious' && v.impact !== 'critical') continue;
          found.push(`${name}: ${v.id} (${v.impact}) ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
        }
      };
      for (const [name, open] of SCREENS) {
        await open(page);
        await scan(name);
        await page.keyboard.press('Escape');
      }
      await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'map'));
      expect(found).toEqual([]);
    });
  }
});

/**
 * The parts of the elements inside `container` that show beyond its box: each element's box is cut by every
 * ancestor that clips (overflow other than visible) on the way up to the container.
 */
function overflowing(page: Page, container: string): Promise<string[]> {
  return page.locator(container).first().evaluate((root) => {
    const edge = root.getBoundingClientRect();
    const out: string[] = [];
    // A scrolling box that has to scroll sideways hides what runs past it just as well.
    for (const element of [root, ...Array.from(root.querySelectorAll('*'))]) {
      const x = getComputedStyle(element).overflowX;
      if ((x === 'auto' || x === 'scroll') && element.scrollWidth > element.clientWidth + 1) {
        out.push(`${element.tagName.toLowerCase()}.${element.className} scrolls sideways by ${element.scrollWidth - element.clientWidth} px`);
      }
    }
    for (const element of Array.from(root.querySelectorAll('*'))) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      let right = box.right;
      for (let at = element.parentElement; at && at !== root; at = at.parentElement) {
        if (getComputedStyle(at).overflowX !== 'visible') right = Math.min(right, at.getBoundingClientRect().right);
      }
      if (right > edge.right + 1) out.push(`${element.tagName.toLowerCase()}.${element.className} ${Math.round(right - edge.right)} px`);
    }
    return out;
  });
}

describe('a 120-character project name', () => {
  it('stays inside its box on every screen, cut with an ellipsis and whole in a tooltip', async () => {
    // The drawer's project chip ran past the drawer's edge.
    const page = s.page;
    await scheme(page, 'light');
    expect(LONG.length).toBe(120);
    const problems: string[] = [];
    const check = async (screen: string, container: string) => {
      for (const over of await overflowing(page, container)) problems.push(`${screen}: ${over}`);
    };

    await openProject(page);
    await check('project page', '.project-page');
    expect(await page.locator('.project-name').getAttribute('title')).toBe(LONG);
    await check('sidebar', '.sidebar');
    await screenshot(page, 'long-name-project');

    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await nav(page, 'map').click();
    await page.locator('.table-row').first().waitFor();
    await page.locator(`[data-row="${longIdea}"] .table-idea-name`).click();
    await page.locator('.drawer .drawer-name').waitFor();
    await check('drawer', '.drawer');
    expect(await page.locator('.drawer .chip-project').first().getAttribute('title')).toBe(LONG);
    await screenshot(page, 'long-name-drawer');
    await page.keyboard.press('Escape');

    const trigger = page.locator(`[data-section="p${longId}"] .row-menu-trigger`).first();
    await trigger.click();
    await page.locator('[role="menu"] [role="menuitem"]', { hasText: 'Remove' }).click();
    await page.locator('.dialog').waitFor();
    await check('remove dialog', '.dialog');
    await screenshot(page, 'long-name-dialog');
    await page.keyboard.press('Escape');

    await nav(page, 'usage').click();
    await page.locator('[data-screen="usage"] .usage-bars').waitFor();
    await page.locator('[data-screen="usage"] [role="tab"]').nth(2).click();
    await check('usage', '[data-screen="usage"]');
    await screenshot(page, 'long-name-usage');

    // The usage page opens a chat on the map, in its panel.
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'map'));
    await page.reload();
    await nav(page, 'usage').click();
    await page.locator('[data-screen="usage"] [role="tab"]').nth(1).click();
    await page.locator('[data-screen="usage"] .link-button', { hasText: 'Tidy' }).click();
    await page.locator('.chat-panel .chat-panel-title').waitFor();
    await check('chat panel', '.chat-panel');
    expect(await page.locator('.chat-panel-project').getAttribute('title')).toBe(LONG);
    await screenshot(page, 'long-name-chat-panel');
    expect(problems).toEqual([]);
  });
});

describe('the clip bar', () => {
  it('keeps clear of the chat panel and folds after a paste', async () => {
    // The clip bar covered the chat panel's project link and never left by itself.
    const page = s.page;
    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'table'));
    await page.reload();
    await page.locator(`[data-row="${longIdea}"] .table-idea-name`).click();
    await page.locator('.drawer button', { hasText: 'Copy' }).click();
    await page.keyboard.press('Escape');
    await page.locator('.clip-bar').waitFor();

    await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'map'));
    await nav(page, 'usage').click();
    await page.locator('[data-screen="usage"] [role="tab"]').nth(1).click();
    await page.locator('[data-screen="usage"] .link-button', { hasText: 'Tidy' }).click();
    await page.locator('.chat-panel .chat-panel-project').waitFor();
    const bar = (await page.locator('.clip-bar').boundingBox())!;
    const panel = (await page.locator('.chat-panel').boundingBox())!;
    expect(bar.x + bar.width).toBeLessThanOrEqual(panel.x);
    await screenshot(page, 'clip-bar-beside-panel');

    await page.locator('.clip-bar button', { hasText: 'Paste in…' }).click();
    await page.locator('.clip-bar [role="menuitem"]', { hasText: 'api' }).click();
    await page.locator('.clip-bar.folded').waitFor();
    await page.locator('.clip-unfold').click();
    await page.locator('.clip-bar:not(.folded) .clip-clear').click();
    expect(await page.locator('.clip-bar').count()).toBe(0);
  });
});

describe('screenshots', () => {
  it('photographs every screen in both languages and schemes', { timeout: 300_000 }, async () => {
    const page = s.page;
    const settings = (await s.bridge.call('get_settings')) as Record<string, unknown>;
    try {
      for (const language of ['en', 'es']) {
        await s.bridge.call('save_settings', { settings: { ...settings, language } });
        for (const colorScheme of ['light', 'dark'] as Scheme[]) {
          await scheme(page, colorScheme);
          await page.reload();
          await page.locator('.sidebar').waitFor();
          for (const [name, open] of SCREENS) {
            await open(page);
            await screenshot(page, `look-${name}-${language}-${colorScheme}`);
            await page.keyboard.press('Escape');
          }
          await page.evaluate(() => localStorage.setItem('cairnstone.map.mode', 'map'));
        }
      }
    } finally {
      await s.bridge.call('save_settings', { settings: { ...settings, language: 'auto' } });
    }
    expect(s.problems).toEqual([]);
  });
});
