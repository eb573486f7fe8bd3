// The map's animation loop. It runs only while something moves: a restless body (a spring still settling or
// a body held by the pointer) or, when drift is on, while the user is around (the window has the focus and
// there was activity in the last 20 s). At rest it asks for no frame at all. Drifting alone repaints at about
// 30 frames a second; catching up after a slow frame runs at most four simulation steps.

export const AWAKE_MS = 20_000;
export const DRIFT_FRAME_MS = 32;
export const STEP_MS = 1000 / 60;
export const MAX_STEPS = 4;

export interface LoopDeps {
  requestFrame: (callback: (time: number) => void) => number;
  cancelFrame: (handle: number) => void;
  now: () => number;
  restless: () => boolean;
  floating: () => boolean;
  focused: () => boolean;
  step: () => void;
  paint: () => void;
}

/** How many simulation steps make up for the time since the last one: at least 1, at most 4. */
export function stepsFor(elapsedMs: number): number {
  return Math.min(Math.max(Math.round(elapsedMs / STEP_MS), 1), MAX_STEPS);
}

export class MapLoop {
  private handle: number | null = null;
  private last = 0;
  private lastActivity = -Infinity;

  constructor(private deps: LoopDeps) {}

  get running(): boolean {
    return this.handle !== null;
  }

  awake(): boolean {
    return this.deps.focused() && this.deps.now() - this.lastActivity < AWAKE_MS;
  }

  /** Pointer moves, presses, wheel turns, drags and new ripples keep the map awake for another 20 s. */
  activity(): void {
    this.lastActivity = this.deps.now();
    this.start();
  }

  start(): void {
    if (this.handle !== null) return;
    this.last = this.deps.now();
    this.handle = this.deps.requestFrame(this.frame);
  }

  stop(): void {
    if (this.handle !== null) this.deps.cancelFrame(this.handle);
    this.handle = null;
  }

  private frame = () => {
    this.handle = null;
    const restless = this.deps.restless();
    if (!restless && !(this.deps.floating() && this.awake())) return;
    this.handle = this.deps.requestFrame(this.frame);
    const now = this.deps.now();
    const elapsed = now - this.last;
    if (!restless && elapsed < DRIFT_FRAME_MS) return;
    this.last = now;
    for (let i = stepsFor(elapsed); i > 0; i--) this.deps.step();
    this.deps.paint();
  };
}
