#include "app/bridge/page.h"

#include <algorithm>
#include <cctype>

namespace cairn::bridge {

const std::string& page_script() {
  // The script installs itself only once, since a second run returns early. It posts to
  // /invoke/NAME with the token header and rejects with the answer's string, or its raw text, on a
  // non-2xx status. It opens one shared EventSource on the first listen and puts the frozen object
  // on window.
  static const std::string kScript = R"JS((() => {
  if (window.__cairnstone) return;
  const key = 'cairnstone.bridge.token';
  let token = new URLSearchParams(location.search).get('token');
  try {
    if (token) sessionStorage.setItem(key, token);
    else token = sessionStorage.getItem(key);
  } catch (e) {}
  token = token || '';
  let source = null;
  let leaving = false;
  const dropped = 'the call was dropped';
  window.addEventListener('pagehide', () => { leaving = true; });
  window.addEventListener('pageshow', () => { leaving = false; });
  const events = () => source || (source = new EventSource('/events?token=' + encodeURIComponent(token)));
  const api = {
    invoke(name, args, signal) {
      if (signal && signal.aborted) return Promise.reject(dropped);
      const body = JSON.stringify(args === undefined ? {} : args);
      const path = '/invoke/' + encodeURIComponent(String(name));
      const settle = (ok, text, statusText) => {
        let value;
        try { value = JSON.parse(text); } catch (e) { throw text || statusText; }
        if (ok) return value;
        throw typeof value === 'string' ? value : text;
      };
      // A call made while the page goes away (pagehide) still reaches the program, as it does through the
      // desktop shell's message bridge: a keep-alive fetch (browsers cap their bodies at 64 KiB).
      if (leaving) {
        return fetch(path, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Cairnstone-Token': token },
          body,
          keepalive: body.length < 60000,
        }).then(async (response) => settle(response.ok, await response.text(), response.statusText),
          (error) => { throw String(error); });
      }
      // Otherwise a plain request: Chromium brings a large answer into the page two to three times faster
      // this way than through fetch's body stream (the inbox's 4.6 MB answer, load 6: parsed 72 ms after its
      // last byte instead of 144). A request that gets no answer fails with Chromium's words for it, as fetch did.
      // One whose signal aborts first is cut off: the rest of its answer is not read into the page.
      return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        const drop = () => request.abort();
        request.open('POST', path);
        request.setRequestHeader('Content-Type', 'application/json');
        request.setRequestHeader('X-Cairnstone-Token', token);
        request.onload = () => {
          if (signal) signal.removeEventListener('abort', drop);
          try {
            resolve(settle(request.status >= 200 && request.status < 300, request.responseText, request.statusText));
          } catch (error) {
            reject(error);
          }
        };
        request.onerror = request.ontimeout = () => reject('TypeError: Failed to fetch');
        request.onabort = () => reject(signal && signal.aborted ? dropped : 'TypeError: Failed to fetch');
        if (signal) signal.addEventListener('abort', drop, { once: true });
        request.send(body);
      });
    },
    listen(event, callback) {
      const handler = (message) => {
        let value = null;
        try { value = JSON.parse(message.data); } catch (e) { return; }
        try { callback(value); } catch (e) { console.error(e); }
      };
      events().addEventListener(event, handler);
      return () => events().removeEventListener(event, handler);
    },
    isFocused() { return document.hasFocus(); },
    onFocusChanged(callback) {
      const gained = () => callback(true);
      const lost = () => callback(false);
      window.addEventListener('focus', gained);
      window.addEventListener('blur', lost);
      return () => {
        window.removeEventListener('focus', gained);
        window.removeEventListener('blur', lost);
      };
    },
  };
  Object.defineProperty(window, '__cairnstone', { value: Object.freeze(api), writable: false });
})();
)JS";
  return kScript;
}

std::string inject_page_script(std::string_view html) {
  const std::string tag = std::string("<script src=\"") + kPageScriptPath + "\"></script>";
  // Searching a lower-cased copy lets <HEAD> match; tolower keeps the length, so the offsets found
  // hold for html too.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = 0;
  for (size_t head = lower.find("<head"); head != std::string::npos;
       head = lower.find("<head", head + 1)) {
    // The byte after "<head" must be '>' or whitespace. "<head>" and "<head lang=en>" qualify, but
    // "<header>" has 'e' there and the search moves on; a tag cut at the end reads '\0' and fails
    // as well.
    const char next = head + 5 < lower.size() ? lower[head + 5] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;  // <header>
    // Inserting after the tag's '>' puts the script first in head; with no head tag, or no '>', at
    // stays 0 and the tag goes at the very start.
    size_t close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
    break;
  }
  std::string out(html);
  out.insert(at, tag);
  return out;
}

namespace {

// The code point of the UTF-8 sequence at text[at], and its length; U+FFFD and length 1 for a byte
// that starts no valid sequence (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, size_t> next_code_point(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Lead bytes C2–DF give 2, E0–EF give 3 and F0–F4 give 4. Anything below C2 gives 0, including
  // continuation bytes and the overlong starters C0 and C1.
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // F5–FF would otherwise get length 3 from the test above.
  if (lead >= 0xF5) length = 0;
  // A sequence running past the end yields U+FFFD for its lead alone, so each following byte is
  // judged again: "\xE2\x80" at the end gives two U+FFFD.
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4. For
  // C3 A9, 0xC3 & 0x1F = 3, then (3 << 6) | (0xA9 & 0x3F) = 0xE9.
  char32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms such as E0 80 80, which is below 0x800, and encoded surrogates. ED A0
  // 80 decodes to 0xD800, so each of its three bytes becomes U+FFFD on its own.
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, length};
}

void append_escape(std::string& out, char32_t unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  // Writes four hex digits from the high nibble down; callers only pass values up to 0xFFFF.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string ascii_json(std::string json) {
  size_t at = 0;
  while (at < json.size() && static_cast<unsigned char>(json[at]) < 0x80) ++at;
  // An all-ASCII answer is returned as given, with no second buffer.
  if (at == json.size()) return json;
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  out.append(json, 0, at);
  while (at < json.size()) {
    if (static_cast<unsigned char>(json[at]) < 0x80) {
      // The ASCII run up to the next other byte, in one append.
      size_t end = at + 1;
      while (end < json.size() && static_cast<unsigned char>(json[end]) < 0x80) ++end;
      out.append(json, at, end - at);
      at = end;
      continue;
    }
    auto [cp, length] = next_code_point(json, at);
    at += length;
    if (cp > 0xFFFF) {
      // For U+1F600 this gives 0xF600, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      append_escape(out, 0xD800 + (cp >> 10));
      append_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_escape(out, cp);
    }
  }
  return out;
}

}  // namespace cairn::bridge
