#include "core/util/ordered_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

TEST(OrderedReaders, ReadsNoFurtherAheadOfTheCallerThanItsWindow) {
  // A caller that takes slowly: every item read is within the window of the last one taken, and
  // stopping early leaves no helper waiting for room. The default window, one a caller widens, and
  // a window narrower than four, whose quarter rounds down to nothing.
  for (size_t window : {OrderedReaders<size_t>::kAhead, size_t{1024}, size_t{3}}) {
    SCOPED_TRACE(window);
    const size_t count = 4 * window + 8;
    std::atomic<size_t> taken{0};
    std::atomic<size_t> furthest_ahead{0};
    {
      OrderedReaders<size_t> r(
          count, 4,
          [&] {
            return [&](size_t i) {
              const size_t ahead = i - taken.load();
              for (size_t seen = furthest_ahead.load(); ahead > seen;) {
                if (furthest_ahead.compare_exchange_weak(seen, ahead)) break;
              }
              return i;
            };
          },
          window);
      for (size_t i = 0; i < count / 2; ++i) {
        EXPECT_EQ(r.take(i), i);
        taken = i + 1;
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_LE(furthest_ahead.load(), window);
    EXPECT_GT(furthest_ahead.load(), 0u);
  }
}

TEST(OrderedReaders, ReadsAGrowingListAsItGrows) {
  // Items listed in bursts by another thread; the caller takes each item before the list has
  // ended (the lister waits for that), so reading must not wait for the end. With no helper
  // thread the caller reads them itself.
  struct Case {
    const char* name;
    size_t threads;
    size_t count;
  };
  const Case cases[] = {
      {"four helpers", 4, 700}, {"one item", 4, 1}, {"none", 4, 0}, {"no helper", 0, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedReaders<std::string> r(c.threads,
                                  [] { return [](size_t i) { return std::to_string(i * 3); }; });
    std::mutex m;
    std::condition_variable cv;
    size_t taken = 0;
    bool all_taken_before_end = false;
    std::thread lister([&] {
      for (size_t listed = 0; listed < c.count;) {
        const size_t burst = std::min<size_t>(1 + listed % 7, c.count - listed);
        r.add(burst);
        listed += burst;
      }
      std::unique_lock lock(m);
      all_taken_before_end =
          cv.wait_for(lock, std::chrono::seconds(60), [&] { return taken == c.count; });
      lock.unlock();
      r.end();
    });
    size_t i = 0;
    for (; r.has(i); ++i) {
      EXPECT_EQ(r.take(i), std::to_string(i * 3));
      std::lock_guard lock(m);
      taken = i + 1;
      cv.notify_all();
    }
    lister.join();
    EXPECT_EQ(i, c.count);
    EXPECT_TRUE(all_taken_before_end);
    EXPECT_FALSE(r.has(c.count + 5));
  }
}

TEST(OrderedReaders, StopsHelpersWaitingForItemsOfAListThatNeverEnds) {
  // A caller that stops early (its writing failed) drops the readers while the list is still
  // open: the helpers waiting for more items end and are joined.
  for (size_t listed : {0u, 5u, 600u}) {
    SCOPED_TRACE(listed);
    OrderedReaders<size_t> r(4, [] { return [](size_t i) { return i; }; });
    r.add(listed);
    if (listed > 0) EXPECT_EQ(r.take(0), 0u);
  }
}

}  // namespace
}  // namespace cairn::util
