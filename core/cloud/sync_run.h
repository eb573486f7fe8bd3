// One complete exchange with the cloud service: pull everything after the cursor, apply it, save
// the cursor, push the local changes in batches, record what the service accepted and apply what it
// rejected, and store the run's Report.
//
// The caller holds the process's sync lock and has read the token and the key. Each apply is a
// series of short transactions (apply.h), and the records of each accepted push batch are one. An
// error ends the run at once and is returned unchanged; what was done before it stays (the chunks
// applied and the cursor saved after them, the batches already recorded).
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

// What one run holds of a pull. Pulled items are applied (and the cursor saved) whenever they hold
// chunk_bytes of payload, so memory stays flat however much the service sends; an account of
// 50,000 ideas is about 40 MiB, so it is still one apply in kind order. A service still answering
// "more" after max_pages pages of one run is faulty or hostile: the run ends with an error (what was
// applied stays, so a real account that large goes on from there at the next run).
struct PullLimits {
  size_t chunk_bytes = size_t{64} << 20;
  int max_pages = 1000;
};

// A signed 64-bit decimal ("+" or "-" allowed, digits only); anything else is 0.
int64_t read_cursor_text(const std::optional<std::string>& text);

Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client);
Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client, const std::optional<std::string>& profile,
                        const PullLimits& limits = {});

}  // namespace cairn::cloud
