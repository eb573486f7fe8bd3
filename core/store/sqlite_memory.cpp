#include "core/store/sqlite_memory.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cairn::sql {
namespace {

// Blocks whose usable size lies in this range are kept per thread once freed (glibc's own
// per-thread cache stops at 1,032 bytes); a b-tree's split asks for 4,096 bytes and for 4 to 11
// KiB.
constexpr size_t kKeptFrom = 1033;
constexpr size_t kKeptUpTo = size_t{16} << 10;
// A split holds two blocks, three when it reaches the level above.
constexpr int kKeptPerThread = 4;

bool kept_size(size_t n) { return n >= kKeptFrom && n <= kKeptUpTo; }

// A thread's kept blocks, the latest freed last. Trivially destructible, so it stays usable until
// the thread's end; Release gives the blocks back then, after which nothing more is kept.
struct Kept {
  void* blocks[kKeptPerThread];
  int count;
  bool closed;
};
thread_local Kept kept;

struct Release {
  ~Release() {
    kept.closed = true;
    while (kept.count > 0) std::free(kept.blocks[--kept.count]);
  }
};
thread_local Release release;

// A kept block for `n` bytes: the latest freed whose usable size is at least `n` and at most an
// eighth more, so that a block kept from a split leaves little unused where it stays long (a page
// of a cache).
void* take_kept(size_t n) {
  for (int i = kept.count - 1; i >= 0; --i) {
    void* block = kept.blocks[i];
    const size_t usable = malloc_usable_size(block);
    if (usable >= n && usable <= n + n / 8) {
      std::copy(kept.blocks + i + 1, kept.blocks + kept.count, kept.blocks + i);
      --kept.count;
      return block;
    }
  }
  return nullptr;
}

void* allocate(int n) {
  if (n <= 0) return nullptr;
  const auto size = static_cast<size_t>(n);
  if (kept_size(size)) {
    if (void* block = take_kept(size)) return block;
  }
  return std::malloc(size);
}

void give_back(void* p) {
  if (!p) return;
  if (kept.closed || !kept_size(malloc_usable_size(p))) {
    std::free(p);
    return;
  }
  (void)&release;  // its end gives the kept blocks back
  if (kept.count == kKeptPerThread) {
    std::free(kept.blocks[0]);
    std::copy(kept.blocks + 1, kept.blocks + kept.count, kept.blocks);
    --kept.count;
  }
  kept.blocks[kept.count++] = p;
}

// What malloc made usable, as SQLite's own layer answers where glibc tells it; SQLite's default
// build here keeps the size in 8 bytes before each block instead.
int size(void* p) { return p ? static_cast<int>(malloc_usable_size(p)) : 0; }

void* resize(void* p, int n) { return n > 0 ? std::realloc(p, static_cast<size_t>(n)) : nullptr; }

int round_up(int n) { return (n + 7) & ~7; }
int init(void*) { return SQLITE_OK; }
void shutdown(void*) {}

}  // namespace

bool route_sqlite_memory() {
  static const sqlite3_mem_methods methods = {allocate, give_back, resize,   size,
                                              round_up, init,      shutdown, nullptr};
  const bool routed = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  const bool unaccounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  return routed && unaccounted;
}

}  // namespace cairn::sql
