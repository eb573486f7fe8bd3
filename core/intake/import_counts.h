// The counts of one import run over Claude Code's project folders.
#pragma once

#include <cstdint>

namespace cairn::intake {

// Field order is the JSON order.
struct ImportCounts {
  uint64_t projects = 0;   // folders mapped to a project (a project reached twice counts twice)
  uint64_t added = 0;      // memory files imported as new memories
  uint64_t updated = 0;    // memories updated from changed files
  uint64_t archived = 0;   // memories archived: file gone, or a duplicate row of one file
  uint64_t unchanged = 0;  // memory files whose content was unchanged
  uint64_t chats = 0;      // session rows written from transcripts

  bool operator==(const ImportCounts&) const = default;
};

}  // namespace cairn::intake
