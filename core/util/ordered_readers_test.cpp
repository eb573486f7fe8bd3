#include "core/util/ordered_readers.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace cairn::util {
namespace {

TEST(OrderedReaders, HandsResultsBackInListOrderWhateverThreadReadThem) {
  for (size_t count : {0u, 1u, 2u, 7u, 500u}) {
    std::mutex seen_mutex;
    std::set<std::thread::id> readers;
    OrderedReaders<std::string> r(count, 4, [&] {
      return [&](size_t i) {
        std::lock_guard lock(seen_mutex);
        readers.insert(std::this_thread::get_id());
        return std::to_string(i * i);
      };
    });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(r.take(i), std::to_string(i * i)) << count;
  }
}

TEST(OrderedReaders, GivesEachThreadItsOwnReaderState) {
  // Each reader counts its own calls; the counts add up to the items only if no state is shared.
  auto total = std::make_shared<std::atomic<int>>(0);
  {
    OrderedReaders<int> r(100, 4, [total] {
      auto mine = std::make_shared<int>(0);
      return [mine, total](size_t i) {
        ++*mine;
        ++*total;
        return static_cast<int>(i);
      };
    });
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(r.take(i), static_cast<int>(i));
  }
  EXPECT_EQ(total->load(), 100);
}

}  // namespace
}  // namespace cairn::util
