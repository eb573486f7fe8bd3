// The projects' places for the map, kept while the projects stay the same (same ids, names, numbers of chats
// and links), so a refresh that only brings new ideas costs no layout at all, and a second visit to the map
// none either. A large map works them out in a worker: until they arrive the page shows its frame and stays
// responsive, and while new places are worked out the old ones stay on screen. Where no worker can start,
// the places are worked out on the page's thread after the frame has been drawn.
//
// The first frame of a large map waits for the worker, so the worker is started before the map's answer
// arrives (`warmPlaces`, while the page waits for the bridge), and given its work as soon as a render sees new
// projects, not after that render's frame: starting a worker and loading its script took some 200 ms of the
// first frame's wait, asking after the frame another frame's worth (web/bench/mapSpeed.mjs).

import { useEffect, useMemo, useState } from 'preact/hooks';
import { stored } from '../app/storage';
import { placeKey, placeProjects, type PlaceInput, type Point } from './layout';

/** From this many projects on, the places are worked out in a worker. */
export const WORKER_PROJECTS = 60;

type Places = ReadonlyMap<number, Point>;

let kept: { key: string; places: Places } | null = null;
/** The places being worked out, one set at a time: a render, its effect and a second render share it. */
let pending: { key: string; places: Promise<Places> } | null = null;
/** A worker started ahead of the work, with its script loaded by the time the map's answer arrives. */
let spare: Worker | null = null;

function keep(key: string, places: Places): Places {
  kept = { key, places };
  return places;
}

function startWorker(): Worker | null {
  try {
    return new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/**
 * Starts a worker for the next large map's places, unless one waits already or the map the page started with
 * needed none (a small store's map page, opened before its answer came, made one only to end it at the answer;
 * a map that has grown since gets its worker when its places are asked for).
 */
export function warmPlaces(): void {
  if (stored.mapNeedsWorker.read() !== false) warm();
}

function warm(): void {
  if (!spare && typeof Worker !== 'undefined') spare = startWorker();
}

/**
 * Starts the worker with the map's read at the page's start, and ends it if the answer needs none (a small map,
 * or no answer). Started by the map page, once the answer had come, the worker loaded its script only after the
 * page's thread was done with the frame's first render: the projects of the map data waited some 230 ms for it
 * before they were placed (bench/README.md, "The layout worker started with the page's first reads").
 *
 * Whether the start's map needed it is remembered, and where the last one did not, no worker is started ahead:
 * its thread and the compilation of its script ran beside the frame's first build on every start of a small store
 * (33 ms of the worker's thread, with compiler threads beside it, in one profiled start), and its script is served
 * by the program's main loop, which draws the frame (bench/README.md, "the layout worker started ahead only where
 * the start's map needed one"). A
 * map that has grown past `WORKER_PROJECTS` since gets its worker as soon as the answer shows it, before the map
 * page has it.
 */
export function warmPlacesFor(answer: Promise<{ projects: readonly unknown[] } | null>): void {
  const remembered = stored.mapNeedsWorker.read();
  const ahead = remembered !== false;
  if (ahead) warm();
  const mine = spare;
  const unneeded = () => {
    if (spare === mine) letSpareGo();
  };
  answer.then((map) => {
    if (!map) return unneeded();
    const needs = map.projects.length >= WORKER_PROJECTS;
    if (needs !== remembered) stored.mapNeedsWorker.write(needs);
    if (!needs) unneeded();
    else if (!ahead) warm();
  }, unneeded);
}

/**
 * Ends the worker started ahead when the map needs none: a small map, or projects whose places are kept (every
 * return to the map). Left waiting, it held its own script heap and thread in the web process for as long as
 * the page lived.
 */
function letSpareGo(): void {
  spare?.terminate();
  spare = null;
}

function placeAway(input: PlaceInput): Promise<Places> {
  return new Promise((resolve) => {
    const here = () => setTimeout(() => resolve(placeProjects(input)), 0);
    const worker = spare ?? startWorker();
    spare = null;
    if (!worker) {
      here();
      return;
    }
    worker.onmessage = (event: MessageEvent<number[][]>) => {
      worker.terminate();
      resolve(new Map(event.data.map(([id, x, y]) => [id, { x, y }])));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      here();
    };
    worker.postMessage(input);
  });
}

function placesFor(key: string, input: PlaceInput): Promise<Places> {
  if (pending?.key !== key) {
    const places = placeAway(input).then((p) => keep(key, p));
    pending = { key, places };
    void places.then(() => {
      if (pending?.places === places) pending = null;
    });
  }
  return pending.places;
}

/** The places for this input: at once for a small map or known projects, else null until the worker answers. */
export function useProjectPlaces(input: PlaceInput): Places | null {
  const key = useMemo(() => placeKey(input), [input]);
  const now = useMemo<Places | null>(() => {
    if (kept?.key === key) {
      letSpareGo();
      return kept.places;
    }
    if (input.projects.length < WORKER_PROJECTS) {
      letSpareGo();
      return keep(key, placeProjects(input));
    }
    // Asked for during the render, so the worker runs while this render's frame is drawn.
    void placesFor(key, input);
    return null;
  }, [key]);
  const [away, setAway] = useState<{ key: string; places: Places } | null>(() => kept);
  useEffect(() => {
    if (now) return;
    let live = true;
    void placesFor(key, input).then((places) => {
      if (live) setAway({ key, places });
    });
    return () => {
      live = false;
    };
  }, [key]);
  return now ?? away?.places ?? null;
}
