// The data folder and the opening of cairn.db.
//
// open_database is the only way a DbConnection is made: it creates the folder, opens the file with WAL,
// a 5000 ms busy timeout and foreign keys, and migrates it to schema version 13 in one IMMEDIATE
// transaction, retrying while another process holds the file busy or locked. The file is shared with
// other processes (the command-line sibling's hooks and MCP server), so the layout is an interface.
#pragma once

#include <filesystem>
#include <string>

#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace cairn::store {

using DbConnection = sql::Connection;

inline constexpr int kSchemaVersion = 13;

// $CAIRNSTONE_HOME unchanged when set (even empty); else the local data folder + "/Cairnstone";
// else "./Cairnstone". Never fails.
std::filesystem::path resolve_data_dir();

// Opens (creating when missing) dir/cairn.db and migrates it.
Result<DbConnection> open_database(const std::filesystem::path& dir);

// The folder of a connection's main database file, or resolve_data_dir() when it has none.
std::filesystem::path data_dir_of(const DbConnection& conn);

}  // namespace cairn::store
