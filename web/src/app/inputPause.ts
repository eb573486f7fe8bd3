// Pauses in the user's input, for the screens' reloads. Every action refreshes the page, and the screen it was
// made on reloads: on a large store the inbox's reload is a 4.6 MB answer that holds the page for 0.2 to 0.7 s
// when it lands. Pressing A through the inbox asked for one after every press, and each landed under the next
// key or the click that opened another screen. A reload now waits until the keys and the pointer have been still
// for RELOAD_PAUSE_MS (the card or row acted on already changed on screen), and only the last one asked runs.

export const RELOAD_PAUSE_MS = 500;

let lastInput = Number.NEGATIVE_INFINITY;

/** Notes every key and pointer press on the page from now on; the returned function stops it. */
export function watchInput(): () => void {
  const mark = () => {
    lastInput = Date.now();
  };
  window.addEventListener('keydown', mark, true);
  window.addEventListener('pointerdown', mark, true);
  return () => {
    window.removeEventListener('keydown', mark, true);
    window.removeEventListener('pointerdown', mark, true);
  };
}

/** Null when the input has been still for RELOAD_PAUSE_MS; otherwise resolves once it has. */
export function inputPause(): Promise<void> | null {
  const left = lastInput + RELOAD_PAUSE_MS - Date.now();
  if (left <= 0) return null;
  return new Promise<void>((resolve) => setTimeout(resolve, left)).then(() => inputPause() ?? undefined);
}
