// The process entry's two modes and the headless setup.
//
// scan_args decides the mode from the arguments alone, before anything of the window is touched, so
// `--setup` runs with no display and never initialises GTK. The setup imports Claude Code's data,
// installs the plugin (with the tool rule unless "--no-allow-tools"), records onboarding as done
// and prints a summary as JSON; it runs on the calling thread and starts nothing in the background.
// A failing step stops it; the work of earlier steps stays (there is no rollback).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace cairn::integration {

struct EntryMode {
  bool setup = false;       // an argument is exactly "--setup"
  bool allow_tools = true;  // false when an argument is exactly "--no-allow-tools"

  bool operator==(const EntryMode&) const = default;
};

// Every argument, the program path included, compared byte for byte; position, repeats and other
// arguments do not matter.
EntryMode scan_args(const std::vector<std::string>& args);

// Runs the setup and returns the report's text: pretty JSON with keys sorted at every level and a
// final line end.
Result<std::string> run_setup(bool allow_tools);

// The entry of `--setup`: the report on `out` and 0, or "Cairnstone setup failed: {error}" on `err`
// and 1.
int setup_main(bool allow_tools, std::ostream& out, std::ostream& err);

}  // namespace cairn::integration
