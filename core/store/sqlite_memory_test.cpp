#include "core/store/sqlite_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/store/sqlite.h"

namespace cairn::sql {
namespace {

// Opening a connection installs the layer (the first open of the process does, before SQLite's
// first use), so SQLite's blocks come from it below.
void open_a_connection() {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn.ok());
}

void fill(void* p, size_t n, uint8_t seed) {
  auto* bytes = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

bool holds(const void* p, size_t n, uint8_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  }
  return true;
}

TEST(SqliteMemory, IsInstalledByTheFirstConnectionAndAnswersTheUsableSize) {
  ASSERT_NO_FATAL_FAILURE(open_a_connection());
  // SQLite's own layer in this build keeps the size asked for before each block, so its blocks
  // are not the ones malloc gave; the layer's are, and it answers what malloc made usable.
  void* p = sqlite3_malloc(5001);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sqlite3_msize(p), malloc_usable_size(p));
  sqlite3_free(p);
  // Too late once SQLite is in use.
  EXPECT_FALSE(route_sqlite_memory());
}

// Blocks of every range (below, inside and above the kept one) freed and asked for again: each
// block given is at least as large as asked, and a resized block keeps its bytes.
TEST(SqliteMemory, BlocksGivenAgainHoldWhatIsAskedAndResizesKeepTheBytes) {
  ASSERT_NO_FATAL_FAILURE(open_a_connection());
  struct Case {
    const char* name;
    int first;   // a block of this size is made, filled and freed...
    int second;  // ...then one of this size is asked for, filled, resized to `third`
    int third;
  };
  const Case cases[] = {
      {"small, then small", 64, 200, 900},
      {"split sized, then the same", 4096, 4096, 4096},
      {"split sized, then a little smaller", 4900, 4800, 4700},
      {"split sized, then much smaller", 11000, 2000, 1500},
      {"split sized, then larger", 4096, 9000, 16000},
      {"kept range, then beyond it", 8000, 40000, 100000},
      {"beyond, then into the kept range", 100000, 6000, 12000},
      {"kept range, shrunk below it", 6000, 6000, 100},
      {"small, grown through the range and past it", 100, 100, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* first = sqlite3_malloc(c.first);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(sqlite3_msize(first), static_cast<sqlite3_uint64>(c.first));
    fill(first, static_cast<size_t>(c.first), 1);
    sqlite3_free(first);

    void* second = sqlite3_malloc(c.second);
    ASSERT_NE(second, nullptr);
    EXPECT_GE(sqlite3_msize(second), static_cast<sqlite3_uint64>(c.second));
    // A block kept from an earlier free is no more than an eighth larger than asked (the
    // allocator's own rounding aside), so a long-lived block wastes little.
    EXPECT_LE(sqlite3_msize(second), static_cast<sqlite3_uint64>(c.second + c.second / 8 + 32));
    fill(second, static_cast<size_t>(c.second), 2);
    void* third = sqlite3_realloc(second, c.third);
    ASSERT_NE(third, nullptr);
    EXPECT_GE(sqlite3_msize(third), static_cast<sqlite3_uint64>(c.third));
    EXPECT_TRUE(holds(third, static_cast<size_t>(std::min(c.second, c.third)), 2));
    fill(third, static_cast<size_t>(c.third), 3);
    sqlite3_free(third);
  }
}

// Blocks freed on a thread that then ends, and blocks made on one thread and freed on another,
// as a connection handed between threads does: the kept blocks are given back with their thread
// (the leak checker of the sanitizer build sees any that are not), and every block stays whole.
TEST(SqliteMemory, ThreadsThatEndGiveTheirKeptBlocksBack) {
  ASSERT_NO_FATAL_FAILURE(open_a_connection());
  std::vector<void*> made;
  for (int i = 0; i < 12; ++i) {
    void* p = sqlite3_malloc(4096 + 100 * i);
    ASSERT_NE(p, nullptr);
    fill(p, static_cast<size_t>(4096 + 100 * i), static_cast<uint8_t>(i));
    made.push_back(p);
  }
  std::thread other([&] {
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_TRUE(holds(made[i], 4096 + 100 * i, static_cast<uint8_t>(i)));
      sqlite3_free(made[i]);
    }
    for (int round = 0; round < 3; ++round) {
      void* a = sqlite3_malloc(4096);
      void* b = sqlite3_malloc(5000);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      fill(a, 4096, 5);
      fill(b, 5000, 6);
      sqlite3_free(a);
      sqlite3_free(b);
    }
  });
  other.join();
  // This thread's own kept blocks are used again as usual.
  void* p = sqlite3_malloc(4096);
  ASSERT_NE(p, nullptr);
  fill(p, 4096, 7);
  EXPECT_TRUE(holds(p, 4096, 7));
  sqlite3_free(p);
}

}  // namespace
}  // namespace cairn::sql
