// The projects' places for the map, kept while the projects stay the same (same ids, names, numbers of chats
// and links), so a refresh that only brings new ideas costs no layout at all, and a second visit to the map
// none either. A large map works them out in a worker: until they arrive the page shows the projects on a
// plain spiral and stays responsive, and while new places are worked out the old ones stay on screen. Where no worker can start,
// the places are worked out on the page's thread after the frame has been drawn.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { GOLDEN_ANGLE, placeKey, placeProjects, projectRadius, SPACING, type PlaceInput, type Point } from './layout';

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

/**
 * Places to show at once while the worker works: the projects on the layout's starting spiral, in id order,
 * spaced by the largest disc so none overlap. The springs carry them to their real places when these arrive.
 */
export function firstPlaces(input: PlaceInput): Places {
  const sorted = [...input.projects].sort((a, b) => a.id - b.id);
  const unit = Math.max(0, ...sorted.map((p) => projectRadius(p.chats))) * 2 + SPACING;
  return new Map(
    sorted.map((p, i) => {
      const d = unit * Math.sqrt(i) * 0.75;
      const angle = i * GOLDEN_ANGLE;
      return [p.id, { x: Math.cos(angle) * d, y: Math.sin(angle) * d }];
    }),
  );
}

/**
 * The places for this input: at once for a small map or known projects; else the starting spiral until the
 * worker answers (`final` false), then the worker's.
 */
export function useProjectPlaces(input: PlaceInput): { places: Places; final: boolean } {
  const found = useFoundPlaces(input);
  const first = useMemo(() => (found ? null : firstPlaces(input)), [found === null, input]);
  return found ? { places: found, final: true } : { places: first!, final: false };
}

function useFoundPlaces(input: PlaceInput): Places | null {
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
