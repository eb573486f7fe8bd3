// Opening a web address that the cloud service handed us (the sign-in approval page) in the user's
// browser.
//
// The address comes from the network, so only plain web addresses are opened: https, and http
// only to a loopback host (util::is_loopback_host), the form a test service uses. Any other
// scheme could name a file or a program to run, and is refused with an error that names it. The
// address goes to `xdg-open` as one argument of its own; no shell ever sees it.
//
// xdg-open is not waited for: it can live as long as the browser it started. A detached thread
// reaps it. The opener's answer is therefore whether xdg-open could be started; a non-zero exit,
// known only later (no browser configured, say), is written on standard error as "could not open
// the browser: xdg-open exited with {code}" and does not change the answer. The page shows the
// sign-in code in either case, and the pending sign-in stays stored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace cairn::integration {

// Opens an address in the browser; commands hold one so that tests can put a stand-in there.
using UrlOpener = std::function<Status(const std::string& url)>;

// Whether url may be handed to the browser: https with a host, or http to a loopback host; no
// white space, control characters or backslashes anywhere.
bool is_openable_web_address(std::string_view url);

// Refuses an address that is not openable with "refusing to open an address that is not https"
// (the address itself is not echoed: it came from the network).
Status check_openable(std::string_view url);

// check_openable, then starts `xdg-open url` (looked up on PATH) and returns. Fails with "running
// xdg-open: {reason}" when it cannot be started.
Status open_in_browser(const std::string& url);

}  // namespace cairn::integration
