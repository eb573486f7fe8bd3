// The projects' places for the map, kept while the projects stay the same (same ids, names, numbers of chats
// and links), so a refresh that only brings new ideas costs no layout at all, and a second visit to the map
// none either. A large map works them out in a worker: until they arrive the page shows its frame and stays
// responsive, and while new places are worked out the old ones stay on screen. Where no worker can start,
// the places are worked out on the page's thread after the frame has been drawn.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { placeKey, placeProjects, type PlaceInput, type Point } from './layout';

/** From this many projects on, the places are worked out in a worker. */
export const WORKER_PROJECTS = 60;

type Places = ReadonlyMap<number, Point>;

let kept: { key: string; places: Places } | null = null;

function keep(key: string, places: Places): Places {
  kept = { key, places };
  return places;
}

function placeAway(input: PlaceInput): Promise<Places> {
  return new Promise((resolve) => {
    const here = () => setTimeout(() => resolve(placeProjects(input)), 0);
    let worker: Worker;
    try {
      worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
    } catch {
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

/** The places for this input: at once for a small map or known projects, else null until the worker answers. */
export function useProjectPlaces(input: PlaceInput): Places | null {
  const key = useMemo(() => placeKey(input), [input]);
  const now = useMemo<Places | null>(() => {
    if (kept?.key === key) return kept.places;
    return input.projects.length < WORKER_PROJECTS ? keep(key, placeProjects(input)) : null;
  }, [key]);
  const [away, setAway] = useState<{ key: string; places: Places } | null>(() => kept);
  useEffect(() => {
    if (now) return;
    let live = true;
    void placeAway(input).then((places) => {
      keep(key, places);
      if (live) setAway({ key, places });
    });
    return () => {
      live = false;
    };
  }, [key]);
  return now ?? away?.places ?? null;
}
