// The projects' places of a large map, worked out away from the page's thread: the page stays responsive (and
// its frame drawn) while a few hundred projects are spread out. Takes a PlaceInput, answers [id, x, y] rows.

import { placeProjects, type PlaceInput } from './layout';

const scope = self as unknown as { onmessage: ((event: MessageEvent<PlaceInput>) => void) | null; postMessage: (rows: number[][]) => void };

scope.onmessage = (event) => {
  const places = placeProjects(event.data);
  scope.postMessage([...places].map(([id, p]) => [id, p.x, p.y]));
};
