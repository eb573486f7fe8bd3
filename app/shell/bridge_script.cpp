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
// settles the call with the value JSON.parse gives for its text, as _settle would (then its
// optional `then(value)` runs); a dropped call aborts that request. The body is read as bytes and
// each chunk decoded as it comes, so when the last byte is in only the chunks' texts are left:
// read as text, WebKit grows the response's string at every chunk of the body and copies it whole
// again when it ends, and decoded whole at the end, 4.6 MB held the page's main thread for 60 to
// 120 ms after the last byte (bench/README.md, "The body decoded as it arrives"). The decoding is
// the same as one of the whole body (UTF-8, a leading byte order mark dropped, invalid bytes
// replaced, a sequence cut between two chunks decoded whole, one cut off at the end replaced). An
// answer that opens with an array of objects is also parsed as it comes (`growing`).
//
// It also holds the link click rule: a primary click without Meta or Alt on an http/https/mailto/tel
// link that targets _blank (itself or through the base element), or with Ctrl or Shift held, goes
// to the system's handler instead of the view. A primary press on an element marked
// data-drag-region starts moving the window.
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
  // An answer parsed while its body arrives, when it is an object whose first member is an array
  // of objects: the inbox's proposals are 3.9 of its 4.6 MB. Each chunk's text up to its last
  // "},{" is parsed as a run of the array's elements while the next chunks are on their way, so
  // that when the last byte is in only the tail is left: the last elements and the members after
  // the array. Joined and parsed whole after the last byte, the inbox held the page's main thread
  // for 80 ms at load 5 and 300 to 400 ms at load 14 in the real window (bench/README.md, "The
  // inbox's body parsed as it arrives").
  //
  // A cut is only ever taken where JSON.parse says it is right: "[" + the run + "]" parses only if
  // the run is a list of whole values outside any string (the text is read the same way in either
  // place), so a "},{" inside a string or a nested array makes the parse fail, and then the whole
  // text is parsed at the end as before. The same holds for the array's end, tried at "}]", and
  // for the members after it. The value is then the one JSON.parse gives for the whole text:
  // the same elements in order, the members in the same order (a member named again later keeps
  // its place and takes the later value, as JSON.parse does), each an own plain property (a
  // member named __proto__ too). Anything else (another shape, spaces between the parts, a text
  // that is not JSON) gives value() undefined, and the caller parses the whole text, which also
  // gives the same error as before.
  const growing = () => {
    let head = null;  // the first member's name as written, once the text is seen to open with it
    let left = "";  // the text after the elements parsed so far
    let off = false;  // the text does not have that shape: nothing more is parsed on the way
    let ended = false;  // a chunk held the array's end (or a "}]" in a string): no more cuts
    const items = [];
    const opening = /^\{("(?:[^"\\]|\\.)*"):\[/;
    const define = (object, name, value) =>
      Object.defineProperty(object, name, { value, writable: true, enumerable: true, configurable: true });
    return {
      add(text) {
        if (off) return;
        if (head === null) {
          left += text;
          const found = opening.exec(left);
          if (!found) {
            if (left.length >= 256) off = true;
            return;
          }
          head = found[1];
          text = left.slice(found[0].length);
          left = "";
        }
        if (ended) {
          left += text;
          return;
        }
        const stop = text.indexOf("}]");
        if (stop >= 0) ended = true;
        const cut = text.lastIndexOf("},{", stop < 0 ? Infinity : stop);
        if (cut < 0) {
          left += text;
          return;
        }
        let run;
        try {
          run = JSON.parse("[" + left + text.slice(0, cut + 1) + "]");
        } catch (e) {
          off = true;
          return;
        }
        for (let i = 0; i < run.length; i++) items.push(run[i]);
        left = text.slice(cut + 2);
      },
      // {value} for the whole text added, or undefined.
      value() {
        if (off || head === null) return undefined;
        try {
          const name = JSON.parse(head);
          let tail = null;
          let end = 0;
          for (let at = left.indexOf("}]"), tries = 0; at >= 0 && tries < 3; at = left.indexOf("}]", at + 1), tries++) {
            try {
              tail = JSON.parse("[" + left.slice(0, at + 2));
              end = at + 2;
              break;
            } catch (e) {}
          }
          if (tail === null) {
            // An array of no element at all.
            if (items.length > 0 || !left.startsWith("]")) return undefined;
            tail = [];
            end = 1;
          }
          const after = left.slice(end);
          let others = {};
          if (after !== "}") {
            if (!/^,[ \t\n\r]*"/.test(after.slice(0, 64))) return undefined;
            others = JSON.parse("{" + after.slice(1));
          }
          const value = {};
          define(value, name, items.length > 0 ? items.concat(tail) : tail);
          for (const other of Object.keys(others)) define(value, other, others[other]);
          return { value };
        } catch (e) {
          return undefined;
        }
      },
    };
  };
  // The body's value ({value}) or its text ({text}: to be parsed whole); null when it is not there
  // (any status but 200).
  const readBody = async (url, signal) => {
    const response = await fetch(url, { signal, cache: "no-store" });
    if (response.status !== 200) return null;
    const decoder = new TextDecoder();
    const texts = [];
    const parts = growing();
    const take = (text) => {
      texts.push(text);
      parts.add(text);
    };
    if (response.body) {
      const reader = response.body.getReader();
      for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read())
        take(decoder.decode(chunk.value, { stream: true }));
    }
    take(decoder.decode());
    const parsed = parts.value();
    return parsed || { text: texts.join("") };
  };
  // Settles the call `id` with its answer's value; gives the value back.
  const settled = (id, ok, value) => {
    const entry = pending.get(id);
    if (!entry) return undefined;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(value);
    return value;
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
      if (!entry) return undefined;
      let value;
      try { value = JSON.parse(payload); } catch (e) {
        pending.delete(id);
        entry.reject(String(e));
        return undefined;
      }
      return settled(id, ok, value);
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
      readBody("@ANSWERS@" + key, reading.signal).then((body) => {
        let value;
        if (body === null) failed();
        else if (body.text !== undefined) value = api._settle(id, ok, body.text);
        else value = settled(id, ok, body.value);
        if (then) then(value);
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
