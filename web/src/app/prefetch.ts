// A read that a screen will need, started before the screen exists. The map page in table mode cannot draw the
// table before its own map answer arrives, yet the table's rows come from a second, larger answer (`ideas`);
// asked only once the table mounted, the two ran one after the other. The page starts the second with the first
// and the table takes it over. An answer is handed over once, and as the screen's answer only for the page version
// it was asked at: a change since (a refresh) means it may be stale, and the screen asks again; the stale one can
// still stand in until then (`takeStale`), so that a refresh landing between the click and the answer does not
// leave the screen blank for a second read. A read no screen took is dropped when the page that started it goes
// away (`dropPrefetched`): its answer is then never brought into the page.

interface Started {
  version: number;
  answer: Promise<unknown>;
  drop: AbortController;
}

const started = new Map<string, Started>();

/** Starts `load` now for the screen that will `take` this key at this version. */
export function prefetch(key: string, version: number, load: (signal: AbortSignal) => Promise<unknown>): void {
  const was = started.get(key);
  if (was && was.version === version) return;
  const drop = new AbortController();
  const answer = load(drop.signal);
  // A screen that never came still must not leave an unhandled rejection behind.
  answer.catch(() => {});
  started.set(key, { version, answer, drop });
}

/**
 * The answer started for this key at this version, handed over once; otherwise `load` runs now. A `signal` of the
 * screen that takes it over drops it as it would drop the screen's own read.
 */
export function takePrefetched<T>(key: string, version: number, load: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  const was = started.get(key);
  started.delete(key);
  if (!was || was.version !== version) return load();
  signal?.addEventListener('abort', () => was.drop.abort(), { once: true });
  return was.answer as Promise<T>;
}

/** The answer started for this key at an older version than this one, handed over once; otherwise null. */
export function takeStale<T>(key: string, version: number): Promise<T> | null {
  const was = started.get(key);
  if (!was || was.version === version) return null;
  started.delete(key);
  return was.answer as Promise<T>;
}

/** Drops what was started and not taken (a screen that went away before it could take it); true if there was any. */
export function dropPrefetched(key: string): boolean {
  const was = started.get(key);
  was?.drop.abort();
  started.delete(key);
  return was !== undefined;
}
