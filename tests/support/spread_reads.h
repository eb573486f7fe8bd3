// A read spread over several connections to one test database, as the read commands make it:
// `count` connections whose read transactions see one snapshot (store::ReadsTogether, with one more
// connection holding the lock while they begin), given to read(std::span<DbConnection* const>), and
// their transactions ended afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <type_traits>
#include <vector>

#include "core/store/db.h"
#include "core/store/reads_together.h"

namespace cairn::testing {

class SpreadConnections {
 public:
  SpreadConnections(const std::filesystem::path& dir, size_t count) {
    for (size_t i = 0; i <= count; ++i) {
      auto opened = store::open_database(dir);
      EXPECT_TRUE(opened.ok()) << opened.error().text();
      if (opened.ok()) owned_.push_back(std::move(opened).value());
    }
    for (size_t i = 1; i < owned_.size(); ++i) readers_.push_back(&owned_[i]);
  }
  store::DbConnection& locker() { return owned_.front(); }
  const std::vector<store::DbConnection*>& readers() const { return readers_; }

  // read(readers) inside transactions begun together; the failure to begin them, if any.
  template <class F>
  auto read(F&& read) -> std::invoke_result_t<F, std::span<store::DbConnection* const>> {
    auto reads = store::ReadsTogether::begin(&locker(), readers_);
    EXPECT_TRUE(reads.ok()) << reads.error().text();
    if (!reads.ok()) return reads.error();
    auto got = read(std::span<store::DbConnection* const>(readers_));
    Status ended = reads->end();
    EXPECT_TRUE(ended.ok()) << ended.error().text();
    return got;
  }

 private:
  std::vector<store::DbConnection> owned_;  // the locker first
  std::vector<store::DbConnection*> readers_;
};

}  // namespace cairn::testing
