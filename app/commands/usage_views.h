// The usage page's commands: usage_report (the stored token usage) and usage_refresh (rescan
// Claude Code's transcripts, then report).
//
// Both run on the blocking pool with a connection of their own in the data folder and never touch
// Cairn. Both answer through AppState's usage report cache, which gives a report kept from an
// earlier call while no connection has committed since (a refresh that changed no transcript
// stamps only the scan time, which the kept report then carries). usage_refresh holds
// USAGE_SCAN_LOCK from before Claude Code's folder is looked up until the report is built, so that
// no background scan runs in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/commands/command_table.h"
#include "core/intake/usage_report.h"

namespace cairn::commands {

void write_usage_report(JsonWriter& w, const intake::UsageReport& report);

void add_usage_commands(CommandTable& table);

}  // namespace cairn::commands
