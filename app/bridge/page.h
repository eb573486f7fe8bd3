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

}  // namespace cairn::bridge
