import { describe, expect, it } from 'vitest';
import { MapLoop, stepsFor } from './loop';

function harness(opts: { restless?: boolean; floating?: boolean; focused?: boolean }) {
  let now = 1000;
  const frames: Array<(t: number) => void> = [];
  const state = { restless: opts.restless ?? false, floating: opts.floating ?? false, focused: opts.focused ?? true, steps: 0, paints: 0 };
  const loop = new MapLoop({
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: () => frames.splice(0),
    now: () => now,
    restless: () => state.restless,
    floating: () => state.floating,
    focused: () => state.focused,
    step: () => state.steps++,
    paint: () => state.paints++,
  });
  const tick = (ms: number) => {
    now += ms;
    const cb = frames.shift();
    cb?.(now);
    return cb !== undefined;
  };
  return { loop, state, frames, tick };
}

describe('MapLoop', () => {
  it('asks for no further frame once nothing moves and drift is off', () => {
    const h = harness({ restless: true });
    h.loop.start();
    expect(h.tick(16)).toBe(true);
    expect(h.state.steps).toBe(1);
    h.state.restless = false;
    h.tick(16);
    expect(h.frames).toHaveLength(0);
    expect(h.loop.running).toBe(false);
  });

  it('starts once however often it is asked', () => {
    const h = harness({ restless: true });
    h.loop.start();
    h.loop.start();
    expect(h.frames).toHaveLength(1);
  });

  it('drifts at about 30 frames a second while awake, then sleeps after 20 s without activity', () => {
    const h = harness({ floating: true });
    h.loop.activity();
    h.tick(16);
    expect(h.state.paints).toBe(0); // under 32 ms since the start: skipped
    h.tick(20);
    expect(h.state.paints).toBe(1);
    expect(h.state.steps).toBe(2); // 36 ms make two steps
    for (let i = 0; i < 700 && h.frames.length > 0; i++) h.tick(33);
    expect(h.loop.running).toBe(false);
  });

  it('does not drift without the window focus', () => {
    const h = harness({ floating: true, focused: false });
    h.loop.activity();
    h.tick(40);
    expect(h.state.paints).toBe(0);
    expect(h.loop.running).toBe(false);
  });

  it('catches up at most four steps after a slow frame', () => {
    expect([stepsFor(1), stepsFor(16.67), stepsFor(40), stepsFor(500)]).toEqual([1, 1, 2, 4]);
  });
});
