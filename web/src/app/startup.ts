// The page's first reads, sent while the bundle is still being evaluated instead of from the frame's effects.
// Preact runs effects after the next animation frame (or 100 ms without one): asked from there, the start-up
// reads left 0.2 s after the page had loaded, and the map's read another 0.25 s after they were answered. The
// frame and the map take these answers over through app/prefetch.ts at the page's first version; a screen that
// comes later (the onboarding first) asks again.
//
// The map waits for the overview: both run on the program's one connection, and the overview's counts are what
// the first frame shows.

import { commands } from '../shell/commands';
import type { CairnMap } from '../shell/records';
import { prefetch } from './prefetch';

/** The version the start-up reads belong to: the page's first. */
export const START_VERSION = 0;

/** The map the map page opens with (all time, no empty projects). */
export const homeMap = (signal?: AbortSignal) => commands.cairnMap({ days: null, include_empty: false }, signal);

/** The key the map page's table takes its rows over under, read with the map (app/prefetch.ts). */
export const TABLE_IDEAS = 'table-ideas';

/** The keys the start-up reads are handed over under. */
export const START_READS = {
  settings: 'start:settings',
  onboarded: 'start:onboarding-done',
  tourDone: 'start:tour-done',
  integration: 'start:integration',
  update: 'start:update',
  overview: 'start:overview',
  map: 'map:home',
} as const;

/**
 * Sends the start-up reads; the frame and the map page take them over. Gives back the map's answer to come (null
 * if the map was asked for already).
 */
export function sendStartupReads(): Promise<CairnMap | null> {
  const v = START_VERSION;
  prefetch(START_READS.settings, v, () => commands.getSettings());
  prefetch(START_READS.onboarded, v, () => commands.onboardingDone());
  prefetch(START_READS.tourDone, v, () => commands.tourDone());
  prefetch(START_READS.integration, v, () => commands.integrationStatus());
  prefetch(START_READS.update, v, () => commands.updateStatus());
  let overview: Promise<unknown> = Promise.resolve();
  prefetch(START_READS.overview, v, () => (overview = commands.overview()));
  let map: Promise<CairnMap | null> = Promise.resolve(null);
  prefetch(START_READS.map, v, () =>
    (map = overview.then(
      () => homeMap(),
      () => homeMap(),
    )),
  );
  return map;
}
