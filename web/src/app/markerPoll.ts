// The change marker: the largest event id in the shared database. Other processes (Claude Code's hooks and
// tools through the command-line program) change the database behind the page's back; polling the marker is
// how their changes reach every open screen.

export const MARKER_INTERVAL_MS = 2000;

export interface MarkerPoller {
  /** One poll. Skipped while the previous one is still waiting: an import holding the database lock must not
   *  pile up calls. */
  tick(): Promise<void>;
  readonly last: number;
}

/**
 * `onReach` hears after every poll whether the program answered (the failure when it did not); the frame shows
 * that the program is not answering, and reloads the screens once it answers again.
 */
export function createMarkerPoller(
  read: () => Promise<number>,
  onChange: () => void,
  onReach: (answered: boolean, failure?: unknown) => void = () => {},
): MarkerPoller {
  let last = -1;
  let pending = false;
  return {
    async tick() {
      if (pending) return;
      pending = true;
      try {
        const marker = await read();
        // The first answer only records where we stand.
        if (last !== -1 && marker !== last) onChange();
        last = marker;
        onReach(true);
      } catch (failure) {
        // A failed poll changes nothing; the next one tries again.
        onReach(false, failure);
      } finally {
        pending = false;
      }
    },
    get last() {
      return last;
    },
  };
}
