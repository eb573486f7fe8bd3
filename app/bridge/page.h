// The page interface of the test bridge: the script that gives a browser page the same
// window.__cairnstone as the desktop window's (invoke, listen, isFocused, onFocusChanged), over the
// bridge's HTTP endpoints, and its injection into the page's index.html.
#pragma once

#include <string>
#include <string_view>

namespace cairn::bridge {

// Served at kPageScriptPath. It takes the token from the page address's "token" parameter (kept in
// the tab's session storage across reloads).
const std::string& page_script();
inline constexpr const char* kPageScriptPath = "/__cairnstone.js";

// index.html with the script tag placed first in <head>, so it runs before the page's own script.
std::string inject_page_script(std::string_view index_html);

// A command's JSON answer as the page receives it: every character past ASCII written as a \u
// escape (a pair of them past U+FFFF), as the desktop window's bridge writes answers too, and a
// byte that is not UTF-8 as U+FFFD. The browser decodes an all-ASCII body by copying it; one "…"
// in the 4.6 MB inbox of a large store made Chromium decode it character by character, 100 to
// 350 ms more on a loaded machine. Outside strings valid JSON is ASCII already.
std::string ascii_json(std::string json);

}  // namespace cairn::bridge
