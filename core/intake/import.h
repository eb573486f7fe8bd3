// The import run over Claude Code's projects folder: each folder mapped to a project, its memory
// files imported as memories and its transcripts recorded as chats, then empty projects rooted in
// temporary or scratch places pruned.
//
// A folder's mapping is cached in native_dirs; an unmapped folder's working directory comes from
// its transcripts (a "cwd" whose folder name matches), else from decoding the folder name against
// the disk. Scratch working directories get a bare native_dirs row and nothing else. The run first
// maps every folder and looks up its transcripts (reads only, in one read snapshot, the folders'
// listings and memory files read on helper threads), then writes folder after folder in listing
// order while helper threads read the changed transcripts ahead; what it writes is what mapping and
// writing each folder in turn gives. A run that finds nothing changed writes nothing and takes no
// write lock. It writes on the caller's connection in short write units (write_units.h), each item
// (a mapping, a memory and its event, a session row) whole or absent: the first database error ends
// the run (no counts) and what was written before it stays. File-system trouble is never an error.
// Requires: the caller serialises runs on the connection (refresh_import holds the shared lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/intake/import_counts.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// Where a run looks; tests build their own.
struct ImportPlaces {
  std::filesystem::path projects_dir;         // Claude Code's projects folder
  std::optional<std::string> temp_dir;        // the temporary folder of the scratch rule
  std::optional<std::filesystem::path> home;  // the project-root search stops below it
};

// claude_projects_dir(), the system's temporary folder and the user's home folder.
ImportPlaces default_import_places();

Result<ImportCounts> import_claude_projects(store::DbConnection& conn);
Result<ImportCounts> import_claude_projects(store::DbConnection& conn, const ImportPlaces& places);

}  // namespace cairn::intake
