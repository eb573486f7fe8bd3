// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeInputOf, type PlaceInput } from './layout';
import { mapOf, project } from './testData';
import { MemoryStorage } from '../testing/memoryStorage';

/** Stands in for the layout worker: records its work and answers when the test says. */
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: number[][] }) => void) | null = null;
  onerror: ((event: { preventDefault: () => void }) => void) | null = null;
  input: PlaceInput | null = null;
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(input: PlaceInput) {
    this.input = input;
  }
  terminate() {
    this.terminated = true;
  }
  answer() {
    const places = this.input!.projects.map((p, i) => [p.id, i * 10, 0]);
    this.onmessage?.({ data: places });
  }
}

type Placement = typeof import('./placement');
let placement: Placement;
let root: HTMLElement;
/** The page's local storage, empty at each case's start: what the last start's map needed is kept there. */
let storage: MemoryStorage;

beforeEach(async () => {
  FakeWorker.made = [];
  vi.stubGlobal('Worker', FakeWorker);
  // The kept places and the waiting worker live in the module: each case starts from a fresh one.
  vi.resetModules();
  placement = await import('./placement');
  storage = new MemoryStorage();
  (await import('../app/storage')).useStorageForTests(storage);
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

function inputOf(count: number, name = 'p'): PlaceInput {
  return placeInputOf(mapOf({ projects: Array.from({ length: count }, (_, i) => project(i + 1, `${name}${i}`)) }));
}

function Probe({ input }: { input: PlaceInput }) {
  placement.useProjectPlaces(input);
  return null;
}

/** One visit to the map: the worker is warmed while the answer is awaited, then the map is drawn. */
async function visit(input: PlaceInput) {
  placement.warmPlaces();
  act(() => render(h(Probe, { input }), root));
  await act(async () => {});
}

function leave() {
  act(() => render(null, root));
}

const running = () => FakeWorker.made.filter((w) => !w.terminated);

describe('the worker started ahead of the map', () => {
  it('places a large map on the first visit and ends once it answered', async () => {
    await visit(inputOf(80));
    expect(FakeWorker.made).toHaveLength(1);
    await act(async () => FakeWorker.made[0].answer());
    expect(running()).toHaveLength(0);
  });

  // A return to the map started a worker for places it already kept; nothing ever ended it, and the web
  // process held its script heap and thread for the rest of the session.
  const returns = [
    { name: 'the same large map', second: inputOf(80), workLeft: false },
    { name: 'a small map', second: inputOf(5), workLeft: false },
    { name: 'a large map with other projects', second: inputOf(80, 'q'), workLeft: true },
  ];
  for (const c of returns) {
    it(`on a return to ${c.name}, no worker is left waiting`, async () => {
      await visit(inputOf(80));
      await act(async () => FakeWorker.made[0].answer());
      leave();
      await visit(c.second);
      expect(FakeWorker.made).toHaveLength(2);
      const second = FakeWorker.made[1];
      expect(second.input !== null).toBe(c.workLeft);
      if (c.workLeft) await act(async () => second.answer());
      expect(running()).toHaveLength(0);
    });
  }
});

describe('the map page where the start\'s map was small', () => {
  // The map page warms a worker while it waits for its answer; where the map the page started with was small, it
  // made one on every start only to end it once the answer came.
  const visits = [
    { name: 'a small map', projects: 5, made: 0 },
    { name: 'a map grown large since', projects: 80, made: 1 },
  ];
  for (const c of visits) {
    it(`starts ${c.made ? 'a worker only for the places of' : 'no worker for'} ${c.name}`, async () => {
      storage.items.set('cairnstone.map.needsWorker', 'false');
      await visit(inputOf(c.projects));
      expect(FakeWorker.made).toHaveLength(c.made);
      if (c.made) {
        expect(FakeWorker.made[0].input?.projects).toHaveLength(c.projects);
        await act(async () => FakeWorker.made[0].answer());
      }
      expect(running()).toHaveLength(0);
    });
  }
});

describe('the worker started with the page', () => {
  function answerOf(projects: number | null, fails = false) {
    if (fails) return Promise.reject(new Error('the map could not be read'));
    return Promise.resolve(projects === null ? null : mapOf({ projects: Array.from({ length: projects }, (_, i) => project(i + 1, `p${i}`)) }));
  }
  // The worker is started before the answer is known; an answer that needs none must not leave it waiting.
  const answers = [
    { name: 'a large map', answer: () => answerOf(80), kept: true },
    { name: 'a small map', answer: () => answerOf(5), kept: false },
    { name: 'no map asked for', answer: () => answerOf(null), kept: false },
    { name: 'a failed read', answer: () => answerOf(null, true), kept: false },
  ];
  for (const c of answers) {
    it(`for ${c.name}, is ${c.kept ? 'kept for the map' : 'ended'} once the answer came`, async () => {
      placement.warmPlacesFor(c.answer());
      expect(running()).toHaveLength(1);
      await act(async () => {});
      expect(running()).toHaveLength(c.kept ? 1 : 0);
    });
  }

  // A small store's start made a worker beside the frame's first build only to end it once the map's answer came.
  // What the last start's map needed decides whether one is started ahead; the answer still decides at the end.
  const remembered = [
    { name: 'nothing remembered, a large map', hint: null, projects: 80, ahead: true, kept: true, now: true },
    { name: 'nothing remembered, a small map', hint: null, projects: 5, ahead: true, kept: false, now: false },
    { name: 'a small map remembered, a small map', hint: 'false', projects: 5, ahead: false, kept: false, now: false },
    { name: 'a small map remembered, a large map', hint: 'false', projects: 80, ahead: false, kept: true, now: true },
    { name: 'a large map remembered, a small map', hint: 'true', projects: 5, ahead: true, kept: false, now: false },
    { name: 'a large map remembered, exactly the worker\'s size', hint: 'true', projects: 60, ahead: true, kept: true, now: true },
    { name: 'a small map remembered, no map asked for', hint: 'false', projects: null, ahead: false, kept: false, now: false },
    { name: 'a broken entry, a small map', hint: '"small"', projects: 5, ahead: true, kept: false, now: false },
  ];
  for (const c of remembered) {
    it(`with ${c.name}: ${c.ahead ? 'started ahead' : 'none ahead'}, ${c.kept ? 'one' : 'none'} waiting after the answer`, async () => {
      if (c.hint !== null) storage.items.set('cairnstone.map.needsWorker', c.hint);
      let come: (map: ReturnType<typeof mapOf> | null) => void = () => {};
      placement.warmPlacesFor(new Promise((resolve) => (come = resolve)));
      expect(running()).toHaveLength(c.ahead ? 1 : 0);
      await act(async () =>
        come(c.projects === null ? null : mapOf({ projects: Array.from({ length: c.projects }, (_, i) => project(i + 1, `p${i}`)) })),
      );
      expect(running()).toHaveLength(c.kept ? 1 : 0);
      expect(FakeWorker.made).toHaveLength(c.ahead || c.kept ? 1 : 0);
      // The next start goes by this answer; no answer leaves what was remembered.
      const want = c.projects === null ? c.hint : String(c.now);
      expect(storage.items.get('cairnstone.map.needsWorker') ?? null).toBe(want);
    });
  }

  it('places the large map of the answer, and no second worker is started', async () => {
    placement.warmPlacesFor(answerOf(80));
    await act(async () => {});
    await visit(inputOf(80));
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].input?.projects).toHaveLength(80);
    await act(async () => FakeWorker.made[0].answer());
    expect(running()).toHaveLength(0);
  });

  it('is not ended by a small answer once the map page started a worker of its own', async () => {
    let come: (map: null) => void = () => {};
    placement.warmPlacesFor(new Promise((resolve) => (come = resolve)));
    // The map page took the worker for a large map of another read before this answer came.
    await visit(inputOf(80));
    placement.warmPlaces();
    expect(FakeWorker.made).toHaveLength(2);
    await act(async () => come(null));
    expect(FakeWorker.made[0].terminated).toBe(false);
    expect(FakeWorker.made[1].terminated).toBe(false);
  });
});
