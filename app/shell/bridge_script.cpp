// The page interface the window provides, injected before the page's own script runs:
//
//   window.__cairnstone.invoke(name, args, signal?) -> Promise  (resolves with the JSON answer,
//   rejects
//                                                      with the error text as a plain string; when
//                                                      the signal aborts first, rejects with "the
//                                                      call was dropped" and tells the window not
//                                                      to send the answer)
//   window.__cairnstone.listen(event, callback) -> unlisten()
//   window.__cairnstone.isFocused() -> boolean
//   window.__cairnstone.onFocusChanged(callback) -> unlisten()
//
// The _settle/_take/_emit/_focus entries are how the native side answers; payloads are JSON texts
// (an error is a JSON string, so the page's rejection value is the plain error text). A large
// answer is not in the script: _take fetches it from the app scheme under the key it is given and
// settles the call with its text as _settle would; a dropped call aborts that request. The body is
// read as bytes and each chunk decoded as it comes, so when the last byte is in only the chunks'
// texts are left to join: read as text, WebKit grows the response's string at every chunk of the
// body and copies it whole again when it ends, and decoded whole at the end, 4.6 MB held the
// page's main thread for 60 to 120 ms after the last byte (bench/README.md, "The body decoded as
// it arrives"). The decoding is the same as one of the whole body (UTF-8, a leading byte order
// mark dropped, invalid bytes replaced, a sequence cut between two chunks decoded whole, one cut
// off at the end replaced). It also holds the link click rule: a primary click without Meta or Alt on an
// http/https/mailto/tel link that targets _blank (itself or through the base element), or with Ctrl
// or Shift held, goes to the system's handler instead of the view. A primary press on an element
// marked data-drag-region starts moving the window.
//
// Every message carries the window's token, kept in this script's closure: the message handler is
// reachable from any frame of the page, and the window drops what comes without it.
#include "app/shell/window.h"

namespace cairn::shell {

std::string bridge_script(const std::string& token) {
  // The token is hex, so it needs no escaping inside the JavaScript string.
  std::string script = R"JS((() => {
  if (window.__cairnstone) return;
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.cairnstone;
  const stringify = JSON.stringify;
  const post = (message) => handler.postMessage(stringify({ ...message, token }));
  const pending = new Map();
  const listeners = new Map();
  const focusListeners = new Set();
  let nextId = 1;
  const dropped = "the call was dropped";
  // The body's text, or null when it is not there (any status but 200).
  const readText = async (url, signal) => {
    const response = await fetch(url, { signal, cache: "no-store" });
    if (response.status !== 200) return null;
    const decoder = new TextDecoder();
    const texts = [];
    if (response.body) {
      const reader = response.body.getReader();
      for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read())
        texts.push(decoder.decode(chunk.value, { stream: true }));
    }
    texts.push(decoder.decode());
    return texts.join("");
  };
  let focused = document.hasFocus();
  const api = {
    invoke(name, args, signal) {
      if (signal && signal.aborted) return Promise.reject(dropped);
      return new Promise((resolve, reject) => {
        const id = nextId++;
        const drop = () => {
          const entry = pending.get(id);
          if (!entry) return;
          pending.delete(id);
          if (entry.reading) entry.reading.abort();
          reject(dropped);
          try { post({ drop: id }); } catch (e) {}
        };
        const settle = (fn) => (value) => {
          if (signal) signal.removeEventListener("abort", drop);
          fn(value);
        };
        pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
        try {
          post({ id, cmd: String(name), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
          return;
        }
        if (signal) signal.addEventListener("abort", drop, { once: true });
      });
    },
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      return () => set.delete(callback);
    },
    isFocused() { return focused; },
    onFocusChanged(callback) {
      focusListeners.add(callback);
      return () => focusListeners.delete(callback);
    },
    _settle(id, ok, payload) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      let value;
      try { value = JSON.parse(payload); } catch (e) { entry.reject(String(e)); return; }
      if (ok) entry.resolve(value); else entry.reject(value);
    },
    _take(id, ok, key, then) {
      const entry = pending.get(id);
      if (!entry) return;
      const reading = new AbortController();
      entry.reading = reading;
      const failed = () => {
        if (!pending.delete(id)) return;
        entry.reject("the answer could not be read");
      };
      readText("@ANSWERS@" + key, reading.signal).then((text) => {
        if (text === null) failed();
        else api._settle(id, ok, text);
        if (then) then();
      }, failed);
    },
    _emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      let value = null;
      try { value = JSON.parse(payload); } catch (e) { return; }
      for (const callback of [...set]) {
        try { callback(value); } catch (e) { console.error(e); }
      }
    },
    _focus(value) {
      focused = !!value;
      for (const callback of [...focusListeners]) {
        try { callback(focused); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__cairnstone", { value: Object.freeze(api), writable: false });

  // A press on the page's drag strip moves the window.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (event.target.closest("[data-drag-region]")) post({ shell: "drag" });
  });

  const external = /^(https?|mailto|tel):/i;
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || !external.test(link.href)) return;
    const base = document.querySelector("base[target]");
    const target = link.getAttribute("target") || (base ? base.getAttribute("target") : "");
    if (target === "_blank" || event.ctrlKey || event.shiftKey) {
      event.preventDefault();
      post({ shell: "open", url: link.href });
    }
  }, true);
})();)JS";
  script.replace(script.find("@TOKEN@"), 7, token);
  script.replace(script.find("@ANSWERS@"), 9, std::string(kAppOrigin) + kAnswerPath);
  return script;
}

}  // namespace cairn::shell
