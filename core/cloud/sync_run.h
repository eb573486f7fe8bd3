// One complete exchange with the cloud service: pull everything after the cursor, apply it, save
// the cursor, push the local changes in batches, record what the service accepted and apply what it
// rejected, and store the run's Report.
//
// The caller holds the process's sync lock and has read the token and the key. Each apply is one
// transaction, and so are the records of each accepted push batch. An error ends the run at once and is returned
// unchanged; what was done before it stays (the batches already recorded, the saved cursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/client.h"
#include "core/cloud/keys.h"
#include "core/cloud/records.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

inline constexpr int64_t PULL_PAGE_LIMIT = 500;
inline constexpr size_t PUSH_BATCH_SIZE = 200;
// A faulty service could answer "more" forever: the pull stops after this many pages.
inline constexpr int kMaxPullPages = 10000;

// A signed 64-bit decimal ("+" or "-" allowed, digits only); anything else is 0.
int64_t read_cursor_text(const std::optional<std::string>& text);

Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client);
Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client, const std::optional<std::string>& profile);

}  // namespace cairn::cloud
