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

// Blocks made while a thread holds populated blocks: each holds what is asked and keeps its bytes
// through resizes (into and out of the mapping's range), whether freed on the holder's thread or on
// another, and whether freed before or after the holder is dropped. The mapping goes once the
// holder is dropped and no block of it is left, and not before.
TEST(SqliteMemory, PopulatedBlocksHoldTheirBytesAndTheMappingGoesWithTheLastOfThem) {
  ASSERT_NO_FATAL_FAILURE(open_a_connection());
  struct Case {
    const char* name;
    std::vector<int> sizes;  // blocks made while the holder lives, filled
    int resized_to;          // each then resized to this (0: not resized)
    bool freed_elsewhere;    // freed on another thread
    bool outlive_holder;     // freed only after the holder is dropped
  };
  const Case cases[] = {
      {"cache lines freed here", {4400, 4400, 4400, 4400, 4400, 4400}, 0, false, false},
      {"sizes of a split, freed elsewhere", {4096, 11000, 4100, 7000, 1100, 16384}, 0, true, false},
      {"grown within the range", {1500, 3000, 4400}, 9000, false, false},
      {"grown past the range", {5000, 16000}, 40000, false, false},
      {"shrunk", {9000, 12000}, 200, false, false},
      {"outside the range only", {100, 800, 20000}, 0, false, false},
      {"kept past the holder", {4400, 4400, 6000}, 0, false, true},
      {"kept past the holder, freed elsewhere", {4400, 9000}, 5000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = populated_mappings_alive();
    std::vector<void*> blocks;
    std::vector<size_t> sizes;
    {
      PopulatedBlocks populated(size_t{1} << 20);
      ASSERT_TRUE(populated.active());
      EXPECT_EQ(populated_mappings_alive(), before + 1);
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        void* p = sqlite3_malloc(c.sizes[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(sqlite3_msize(p), static_cast<sqlite3_uint64>(c.sizes[i]));
        fill(p, static_cast<size_t>(c.sizes[i]), static_cast<uint8_t>(i));
        blocks.push_back(p);
        sizes.push_back(static_cast<size_t>(c.sizes[i]));
      }
      // A block freed and asked for again here is handed out again and holds the new bytes.
      void* again = sqlite3_malloc(c.sizes[0]);
      ASSERT_NE(again, nullptr);
      fill(again, static_cast<size_t>(c.sizes[0]), 99);
      sqlite3_free(again);
      if (c.resized_to > 0) {
        for (size_t i = 0; i < blocks.size(); ++i) {
          void* q = sqlite3_realloc(blocks[i], c.resized_to);
          ASSERT_NE(q, nullptr);
          EXPECT_GE(sqlite3_msize(q), static_cast<sqlite3_uint64>(c.resized_to));
          const size_t kept = std::min(sizes[i], static_cast<size_t>(c.resized_to));
          EXPECT_TRUE(holds(q, kept, static_cast<uint8_t>(i))) << "block " << i;
          fill(q, static_cast<size_t>(c.resized_to), static_cast<uint8_t>(i));
          blocks[i] = q;
          sizes[i] = static_cast<size_t>(c.resized_to);
        }
      }
      auto free_all = [&] {
        for (size_t i = 0; i < blocks.size(); ++i) {
          EXPECT_TRUE(holds(blocks[i], sizes[i], static_cast<uint8_t>(i))) << "block " << i;
          sqlite3_free(blocks[i]);
        }
        blocks.clear();
      };
      if (!c.outlive_holder) {
        if (c.freed_elsewhere) {
          std::thread(free_all).join();
        } else {
          free_all();
        }
      }
    }
    if (!blocks.empty()) {
      EXPECT_EQ(populated_mappings_alive(), before + 1) << "a living block keeps the mapping";
      for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(holds(blocks[i], sizes[i], static_cast<uint8_t>(i))) << "block " << i;
      }
      auto free_rest = [&] {
        for (void* p : blocks) sqlite3_free(p);
      };
      if (c.freed_elsewhere) {
        std::thread(free_rest).join();
      } else {
        free_rest();
      }
    }
    EXPECT_EQ(populated_mappings_alive(), before) << "the mapping goes with its last block";
  }
}

// A holder on a thread that already holds one, or with no room left in its mapping, changes
// nothing: blocks then come from malloc as usual.
TEST(SqliteMemory, PopulatedBlocksFallBackToMallocBeyondTheirMapping) {
  ASSERT_NO_FATAL_FAILURE(open_a_connection());
  const int before = populated_mappings_alive();
  {
    PopulatedBlocks outer(size_t{64} << 10);
    ASSERT_TRUE(outer.active());
    PopulatedBlocks inner(size_t{64} << 10);
    EXPECT_FALSE(inner.active());
    EXPECT_EQ(populated_mappings_alive(), before + 1);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {  // 40 blocks of 4,400 bytes do not fit in 64 KiB
      void* p = sqlite3_malloc(4400);
      ASSERT_NE(p, nullptr);
      EXPECT_GE(sqlite3_msize(p), 4400u);
      fill(p, 4400, static_cast<uint8_t>(i));
      blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_TRUE(holds(blocks[i], 4400, static_cast<uint8_t>(i)));
      sqlite3_free(blocks[i]);
    }
  }
  EXPECT_EQ(populated_mappings_alive(), before);
}

}  // namespace
}  // namespace cairn::sql
