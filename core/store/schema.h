// The layout of cairn.db: the migration scripts that build it, one per schema version.
//
// Script n (1-based) brings a database from version n-1 to version n; open_database runs the
// pending ones in order inside one IMMEDIATE transaction and records the count in user_version. The
// file is shared with the command-line sibling (hooks and MCP server), which reads and writes the
// same tables, so names, column order, types, defaults, constraints and trigger bodies are an
// interface: a change is a new script, never an edit of an old one.
#pragma once

#include <string>
#include <vector>

namespace cairn::store {

// The scripts in order; migration_scripts()[0] is script 1. Built once, immutable, safe to share.
const std::vector<std::string>& migration_scripts();

}  // namespace cairn::store
