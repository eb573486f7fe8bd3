// The settings table: text values under text keys, shared by every process that opens cairn.db.
//
// Each feature defines its own keys and values; switches are "on" and "off", and some markers count
// by their presence alone. The functions run one statement each on the caller's connection and
// thread, open no transaction of their own, and pass SQLite's errors through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/db.h"

namespace cairn::store {

// The value stored under key, or none. A value stored as anything but text is an error.
Result<std::optional<std::string>> get_setting(DbConnection& conn, std::string_view key);

// Creates or overwrites the key. The empty text is a valid value.
Status set_setting(DbConnection& conn, std::string_view key, std::string_view value);

// Removes the key; removing a missing key is no error.
Status delete_setting(DbConnection& conn, std::string_view key);

}  // namespace cairn::store
