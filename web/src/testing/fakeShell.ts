// A page interface for tests of the frame: answers come from a table of handlers, every call is recorded and
// events can be sent at will.
import type { PageInterface } from '../shell/pageInterface';

export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeShell implements PageInterface {
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(public handlers: Record<string, Handler> = {}) {}

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const handler = this.handlers[name];
    if (!handler) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, callback: (payload: unknown) => void) {
    const set = this.listeners.get(event) ?? new Set();
    set.add(callback);
    this.listeners.set(event, set);
    return () => void set.delete(callback);
  }

  emit(event: string, payload: unknown) {
    this.listeners.get(event)?.forEach((callback) => callback(payload));
  }

  isFocused() {
    return true;
  }

  onFocusChanged() {
    return () => {};
  }

  count(name: string) {
    return this.calls.filter((c) => c.name === name).length;
  }
}
