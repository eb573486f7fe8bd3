// @vitest-environment happy-dom
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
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

const { MapPage } = await import('./MapPage');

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
