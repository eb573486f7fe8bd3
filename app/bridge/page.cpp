#include "app/bridge/page.h"

#include <algorithm>
#include <cctype>

namespace cairn::bridge {

const std::string& page_script() {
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
  const events = () => source || (source = new EventSource('/events?token=' + encodeURIComponent(token)));
  const api = {
    invoke(name, args) {
      const body = JSON.stringify(args === undefined ? {} : args);
      // A call made while the page goes away (pagehide) still reaches the program, as it does through the
      // desktop shell's message bridge. Browsers cap keep-alive bodies at 64 KiB.
      return fetch('/invoke/' + encodeURIComponent(String(name)), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Cairnstone-Token': token },
        body,
        keepalive: body.length < 60000,
      }).then(async (response) => {
        const text = await response.text();
        let value;
        try { value = JSON.parse(text); } catch (e) { throw text || response.statusText; }
        if (response.ok) return value;
        throw typeof value === 'string' ? value : text;
      }, (error) => { throw String(error); });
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
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = 0;
  for (size_t head = lower.find("<head"); head != std::string::npos;
       head = lower.find("<head", head + 1)) {
    const char next = head + 5 < lower.size() ? lower[head + 5] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;  // <header>
    size_t close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
    break;
  }
  std::string out(html);
  out.insert(at, tag);
  return out;
}

}  // namespace cairn::bridge
