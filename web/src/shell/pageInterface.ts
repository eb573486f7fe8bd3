/**
 * The page interface: the one door between this page and the program. The desktop window's shell and the
 * test bridge both install the same object as `window.__cairnstone` before the page's script runs; the page
 * knows nothing else about them.
 *
 *   window.__cairnstone = {
 *     invoke(name: string, args: object, signal?: AbortSignal): Promise<any>
 *         Runs the named command with one JSON object of named arguments. Resolves with the command's JSON
 *         answer (null for a command without a value). Rejects with the error text as a plain string, for
 *         example "Command nope not found". When `signal` aborts before the answer came, the answer is
 *         dropped without being brought into the page (the command itself still runs to its end) and the
 *         call rejects with "the call was dropped"; the page drops only reads this way.
 *     listen(event: string, callback: (payload: any) => void): () => void
 *         Calls callback with the JSON payload of each event of that name until the returned function is
 *         called. Events sent before a listener exists are not replayed.
 *     isFocused(): boolean
 *         Whether the window has the focus now.
 *     onFocusChanged(callback: (focused: boolean) => void): () => void
 *         Calls callback each time the window gains or loses the focus, until the returned function is
 *         called.
 *   }
 *
 * An element with the attribute `data-drag-region` moves the window when pressed with the primary button;
 * the shell handles that, the page only sets the attribute.
 */

export type Unlisten = () => void;

export interface PageInterface {
  invoke(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Unlisten;
  isFocused(): boolean;
  onFocusChanged(callback: (focused: boolean) => void): Unlisten;
}

declare global {
  interface Window {
    __cairnstone?: PageInterface;
  }
}

/** The text of a failed call: the shell rejects with a string, anything else is turned into one. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

const missing = 'the page was opened outside Cairnstone';

/** Stands in when no shell installed the interface: every call fails with a clear text, nothing else happens. */
const absent: PageInterface = {
  invoke: () => Promise.reject(missing),
  listen: () => () => {},
  isFocused: () => (typeof document === 'undefined' ? false : document.hasFocus()),
  onFocusChanged: () => () => {},
};

export function pageInterface(): PageInterface {
  return (typeof window !== 'undefined' && window.__cairnstone) || absent;
}
