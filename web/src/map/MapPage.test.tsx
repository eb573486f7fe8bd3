// @vitest-environment happy-dom
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MapMode } from '../app/storage';
import { memoryRecord } from '../testing/records';
import { mount, type Mounted } from '../testing/screenHarness';
import { chat, mapOf, project } from './testData';

// The map's drawing needs a real canvas; these cases are about what the page reads, so it stands in with its
// view switch only.
vi.mock('./MapView', () => ({
  MapView: (props: { viewSwitch: ComponentChildren }) => <div data-view="map">{props.viewSwitch}</div>,
}));
vi.mock('./placement', () => ({ warmPlaces: () => {} }));

const { MapPage, readMapOnPress } = await import('./MapPage');

let page: Mounted;
afterEach(() => {
  page?.unmount();
  localStorage.clear();
});

const data = mapOf({ projects: [project(1, 'api')], chats: [chat('c1', 1)] });
const handlers = {
  cairn_map: () => data,
  get_settings: () => ({}),
  refresh_import: () => ({ chats: 0 }),
  ideas: () => ({ ideas: [memoryRecord({ id: 'a', name: 'Prefer WAL', project_id: 1, origin_session: 'c1' })] }),
};

function Page({ start }: { start: MapMode }) {
  const [mode, setMode] = useState<MapMode>(start);
  return (
    <MapPage
      mode={mode}
      onMode={setMode}
      onGlobal={() => {}}
      onReview={() => {}}
      integration={null}
      onIntegration={() => {}}
      focusChat={null}
      onFocusChat={() => {}}
    />
  );
}

const rowShown = () => page.$('[data-row="a"]') !== null;

async function choose(mode: MapMode) {
  const index = mode === 'map' ? 0 : 1;
  await page.click(`.view-switch [role="radio"]:nth-child(${index + 1})`);
  await page.settle(() => (mode === 'table' ? rowShown() : page.$('[data-view="map"]') !== null));
}

describe("the table's rows", () => {
  // Switching the map to the table asked for the rows twice: the table asked as it was put in place, and the
  // page asked again ahead of it, an answer nobody took (50,000 ideas on a large store) that stayed in the page
  // until the map page was left.
  const cases: { name: string; start: MapMode; steps: MapMode[]; reads: number }[] = [
    { name: 'opened from the map', start: 'map', steps: ['table'], reads: 1 },
    { name: 'opened, left and opened again', start: 'map', steps: ['table', 'map', 'table'], reads: 2 },
    { name: 'shown at once when the page opens on the table', start: 'table', steps: [], reads: 1 },
  ];
  for (const c of cases) {
    it(`are read once per opening of the table: ${c.name}`, async () => {
      page = await mount(<Page start={c.start} />, handlers);
      await page.settle(() => (c.start === 'table' ? rowShown() : page.$('[data-view="map"]') !== null));
      for (const step of c.steps) await choose(step);
      expect(rowShown()).toBe(c.steps.length === 0 || c.steps[c.steps.length - 1] === 'table');
      expect(page.shell.count('ideas')).toBe(c.reads);
    });
  }

  it('are asked for with the map when the page opens on the table, before the map has answered', async () => {
    let answerMap: (value: unknown) => void = () => {};
    page = await mount(<Page start="table" />, { ...handlers, cairn_map: () => new Promise((resolve) => (answerMap = resolve)) });
    expect(page.shell.count('ideas')).toBe(1);
    answerMap(data);
    await page.settle(rowShown);
    expect(page.shell.count('ideas')).toBe(1);
  });
});

describe('the reads started at the press on the sidebar', () => {
  // The release's click puts the page in place in the same task, so a press is followed here by the release and,
  // when it comes, the click that opens the page. The map's answer comes after the release's next task, as on a
  // large store; the rows wait for it. A press that opens no page must leave no read behind.
  const cases: { name: string; mode: MapMode; opens: boolean; reads: { cairn_map: number; ideas: number }; dropped: number }[] = [
    { name: 'the table opened: the map and the rows read once, both at the press', mode: 'table', opens: true, reads: { cairn_map: 1, ideas: 1 }, dropped: 0 },
    { name: 'the map opened: the map read once, at the press', mode: 'map', opens: true, reads: { cairn_map: 1, ideas: 0 }, dropped: 0 },
    { name: 'released elsewhere: both reads dropped', mode: 'table', opens: false, reads: { cairn_map: 1, ideas: 1 }, dropped: 2 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      let open: () => void = () => {};
      function Host() {
        const [shown, setShown] = useState(false);
        open = () => setShown(true);
        return shown ? <Page start={c.mode} /> : null;
      }
      const waiting: Array<(map: unknown) => void> = [];
      page = await mount(<Host />, { ...handlers, cairn_map: () => new Promise((answer) => waiting.push(answer)) });
      const signals: AbortSignal[] = [];
      const invoke = page.shell.invoke.bind(page.shell);
      page.shell.invoke = (name, args, signal?: AbortSignal) => {
        if (signal) signals.push(signal);
        return invoke(name, args);
      };
      readMapOnPress(0, c.mode);
      const atPress = { cairn_map: page.shell.count('cairn_map'), ideas: page.shell.count('ideas') };
      act(() => {
        window.dispatchEvent(new PointerEvent('pointerup', { button: 0 }));
        if (c.opens) open();
      });
      await page.settle(() => false);
      page.shell.handlers.cairn_map = () => data;
      for (const answer of waiting) answer(data);
      if (c.opens) await page.settle(() => (c.mode === 'table' ? rowShown() : page.$('[data-view="map"]') !== null));
      await page.settle(() => false);
      expect(atPress).toEqual(c.reads);
      expect({ cairn_map: page.shell.count('cairn_map'), ideas: page.shell.count('ideas') }).toEqual(
        c.opens && c.mode === 'table' ? { cairn_map: 2, ideas: 1 } : c.reads,
      );
      expect(signals.filter((s) => s.aborted).length).toBe(c.dropped);
    });
  }
});
