// A stand-in for a canvas's 2D context in the map's tests: the drawing's calls as text, to compare.

/** A 2D context that writes down every call and every property it is given, as text. */
export function recordingContext(calls: string[]): CanvasRenderingContext2D {
  const state: Record<string | symbol, unknown> = {};
  const show = (v: unknown) => (typeof v === 'number' ? v.toFixed(4) : typeof v === 'string' ? v : typeof v);
  const ctx: CanvasRenderingContext2D = new Proxy({} as CanvasRenderingContext2D, {
    get: (_, name) =>
      name in state
        ? state[name]
        : (...args: unknown[]) => {
            calls.push(`${String(name)}(${args.map(show).join(', ')})`);
            return ctx;
          },
    set: (_, name, value) => {
      state[name] = value;
      calls.push(`${String(name)}=${show(value)}`);
      return true;
    },
  });
  return ctx;
}
