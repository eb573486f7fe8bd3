// Finding Claude Code's `claude` program and running it with a list of arguments.
//
// find_claude looks again on every call (nothing is cached), so a `claude` installed or removed
// while the window is open is seen at the next look-up; it never fails. run_claude starts the
// program directly with an argv array (never through a shell), with standard input on /dev/null and
// both output streams drained together, and blocks the calling thread until the child has exited:
// callers keep it off the window thread. Every run has a time limit, after which the child's whole
// process group is killed, so a hung `claude` never holds a thread for good. Both are safe to call
// from several threads at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace cairn::integration {

// The user's profile folder: $HOME, else the passwd entry, else "/".
std::filesystem::path profile_dir();

// The first of ~/.local/bin/claude, ~/.claude/local/claude, ~/.bun/bin/claude that is a regular
// file (links followed); else the first `claude` on $PATH that is an executable regular file
// (empty and relative entries skipped); else none.
std::optional<std::filesystem::path> find_claude();

// How long one run may take: 300 s for the plugin install, update and marketplace runs (they may
// copy a whole plugin), 120 s for every other.
std::chrono::milliseconds claude_time_limit(const std::vector<std::string>& args);

// Runs the program with the arguments, with the program's folder put in front of the child's PATH.
// Returns its standard output (invalid UTF-8 replaced by U+FFFD, not trimmed). Fails with "running
// {program}" over the system error when it cannot be started or waited for; with "claude {args}
// failed: {stderr trimmed}{stdout trimmed}" when it exits with another code than 0 (or dies of a
// signal); with "claude {args} timed out" when it outlives the limit.
Result<std::string> run_claude(const std::filesystem::path& program,
                               const std::vector<std::string>& args);
Result<std::string> run_claude(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds limit);

// Ends every `claude` run still under way, with all it started: SIGTERM to each run's process
// group, then SIGKILL to what is left after `grace`. Called when the program ends (the window
// closed, or an update restarts it), so no child outlives it; runs started afterwards fail at once.
void end_claude_children(std::chrono::milliseconds grace = std::chrono::seconds(2));

// Lets runs start again after end_claude_children (tests, which go on in the same process).
void resume_claude_runs();

}  // namespace cairn::integration
