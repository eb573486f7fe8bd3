// The secret store: the cloud sync's secrets (cloud.token, cloud.key) kept out of cairn.db.
//
// Secrets live in the credential store (the desktop keyring; see secret_store.h), one credential
// per key and data folder, named "Cairnstone Cloud:{key}@{folder}". When the environment variable
// CAIRNSTONE_SECRETS is exactly "db" they live in the settings table instead, in the clear: an
// explicit opt-in for testing, never the default. The choice is read afresh on every call. A secret
// found only in the settings table is moved into the credential store the first time it is read
// with the credential back end. The functions run on the caller's connection and thread and open no
// transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/db.h"

namespace cairn::store {

// "{key}@{folder}", the folder being that of the connection's database file (else the resolved data
// folder), as text with anything that is not UTF-8 replaced by U+FFFD. Never fails.
std::string secret_account(const DbConnection& conn, std::string_view key);

// The value, or none when the secret is stored nowhere.
Result<std::optional<std::string>> read_secret(DbConnection& conn, std::string_view key);

// Stores the value; with the credential back end also removes any copy from the settings table.
Status write_secret(DbConnection& conn, std::string_view key, std::string_view value);

// Removes the settings copy, then (unless the back end is "db") the credential. A secret that is
// not stored counts as removed.
Status delete_secret(DbConnection& conn, std::string_view key);

}  // namespace cairn::store
