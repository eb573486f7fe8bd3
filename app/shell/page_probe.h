// The page probe: a recorder of the page's own timings for the real-window page benchmark
// (bench/window_page_bench). Only a bench build has it (the CMake option CAIRN_PAGE_PROBE, which
// compiles page_probe.cpp instead of page_probe_off.cpp); the shipped program's functions below do
// nothing whatever its environment says, so no outside file can put script into the user's page.
//
// In a bench build, with CAIRNSTONE_PAGE_PROBE naming a script file, that script is injected into
// the top frame at document start after the bridge script, and whatever it posts to the message
// handler "cairnstoneProbe" goes to the window's trace as {"event": "probe", "data": ...}; after
// each command's answer the page's window.__cairnProbe.answered(name, took_ms) is called in the
// same script run as the answer itself. With CAIRNSTONE_PAGE_PROBE_CONTROL naming a FIFO, each
// line written to it is run as script in the page, so a benchmark outside the process can ask the
// recorder for figures while it drives real input through the X server.
//
// Threads: main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace cairn::shell {

// Whether this build carries the probe at all.
extern const bool kPageProbeBuilt;

// Adds the recorder's script and message handler to `content` when the probe is built and asked
// for; `record` receives each message's JSON text. Returns whether it did.
bool attach_page_probe(WebKitUserContentManager* content,
                       std::function<void(const std::string& json)> record);

// Starts running the control FIFO's lines in `view`, when the probe is attached and a FIFO named.
void start_page_probe_control(WebKitWebView* view);

}  // namespace cairn::shell
