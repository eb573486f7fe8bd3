#include "core/store/sqlite_memory.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cairn::sql {
namespace {

// ---- Populated mappings ----

// Asks the kernel to fill pages as if written (Linux 5.14 and later); older kernels refuse it and
// the pages then fault in one by one as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Filled this much at a time as blocks are handed out, so a scan that writes little fills little.
constexpr size_t kFillStep = size_t{1} << 20;
// Blocks of a mapping come in sizes of whole steps, so that a freed one serves any later request
// of its step: a b-tree's split asks for blocks of many sizes and frees them at once.
constexpr size_t kSizeStep = 256;
constexpr size_t kSizeClasses = (size_t{16} << 10) / kSizeStep + 1;

// Before each block of a mapping: its usable size, and whether it was freed for good.
struct BlockHeader {
  size_t size;
  std::atomic<bool> freed;
};
constexpr size_t kHeaderBytes = 16;
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

struct Region {
  char* base = nullptr;
  size_t size = 0;
  // The holder's thread only: the blocks handed out lie below `used`, the pages below `filled`
  // were filled; blocks freed on that thread wait in `free` (by size step) to be handed out again.
  size_t used = 0;
  size_t filled = 0;
  void* free[kSizeClasses] = {};
  size_t free_count = 0;
  // One for each block handed out and not freed for good, and one for the holder: the last to let
  // go unmaps.
  std::atomic<size_t> refs{0};
};

// A few mappings at most are alive at once. Their records never move and are never freed, and each
// one's range is published as one word (its first page and its count of pages), so a free on any
// thread can test a block against every range without a lock, even while a mapping goes.
constexpr int kMaxRegions = 4;
Region g_region_store[kMaxRegions];
std::atomic<bool> g_region_taken[kMaxRegions];
std::atomic<uint64_t> g_region_range[kMaxRegions];  // 0: none
std::atomic<int> g_regions_alive{0};
constexpr unsigned kPageShift = 12;
constexpr unsigned kPagesBits = 28;  // up to 1 TiB a mapping

uint64_t range_word(const char* base, size_t size) {
  return (reinterpret_cast<uint64_t>(base) >> kPageShift << kPagesBits) | (size >> kPageShift);
}

thread_local Region* t_region = nullptr;

// The mapping a block lies in, if any: one load when none is alive.
Region* region_of(const void* p) {
  if (g_regions_alive.load(std::memory_order_acquire) == 0) return nullptr;
  const auto at = reinterpret_cast<uint64_t>(p);
  for (int i = 0; i < kMaxRegions; ++i) {
    const uint64_t range = g_region_range[i].load(std::memory_order_acquire);
    if (range == 0) continue;
    const uint64_t base = range >> kPagesBits << kPageShift;
    const uint64_t size = (range & ((uint64_t{1} << kPagesBits) - 1)) << kPageShift;
    if (at >= base && at < base + size) return &g_region_store[i];
  }
  return nullptr;
}

BlockHeader* header_of(void* p) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeaderBytes);
}

void drop_refs(Region* r, size_t n) {
  if (n == 0 || r->refs.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  const auto i = static_cast<size_t>(r - g_region_store);
  g_region_range[i].store(0, std::memory_order_release);
  g_regions_alive.fetch_sub(1, std::memory_order_acq_rel);
  munmap(r->base, r->size);
  r->base = nullptr;
  r->size = r->used = r->filled = r->free_count = 0;
  std::fill(std::begin(r->free), std::end(r->free), nullptr);
  g_region_taken[i].store(false, std::memory_order_release);
}

// A block of the calling thread's mapping, or nullptr when it has none or no room.
void* carve(size_t n) {
  Region* r = t_region;
  if (!r) return nullptr;
  const size_t size = (n + kSizeStep - 1) / kSizeStep * kSizeStep;
  void*& waiting = r->free[size / kSizeStep];
  if (waiting) {
    void* p = waiting;
    std::memcpy(&waiting, p, sizeof(void*));
    --r->free_count;
    return p;
  }
  const size_t need = kHeaderBytes + size;
  if (r->size - r->used < need) return nullptr;
  while (r->filled < r->used + need) {
    const size_t step = std::min(kFillStep, r->size - r->filled);
    (void)madvise(r->base + r->filled, step, MADV_POPULATE_WRITE);
    r->filled += step;
  }
  new (r->base + r->used) BlockHeader{size, {false}};
  r->used += need;
  r->refs.fetch_add(1, std::memory_order_relaxed);
  return r->base + r->used - size;
}

// The usable size of any block the layer gave.
size_t block_size(void* p) {
  if (region_of(p)) return header_of(p)->size;
  return malloc_usable_size(p);
}

// Frees a block, whichever thread made it: a block of the calling thread's own mapping waits to be
// handed out again, one of another's is freed for good.
void release(void* p) {
  Region* r = region_of(p);
  if (!r) {
    std::free(p);
    return;
  }
  if (r == t_region) {
    void*& waiting = r->free[header_of(p)->size / kSizeStep];
    std::memcpy(p, &waiting, sizeof(void*));
    waiting = p;
    ++r->free_count;
    return;
  }
  header_of(p)->freed.store(true, std::memory_order_release);
  drop_refs(r, 1);
}

// Gives back the whole pages of [from, to) to the system.
void give_pages_back(char* from, char* to) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) / page * page;
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// ---- Kept blocks ----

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
    while (kept.count > 0) release(kept.blocks[--kept.count]);
  }
};
thread_local Release release_kept;

// A kept block for `n` bytes: the latest freed whose usable size is at least `n` and at most an
// eighth more, so that a block kept from a split leaves little unused where it stays long (a page
// of a cache).
void* take_kept(size_t n) {
  for (int i = kept.count - 1; i >= 0; --i) {
    void* block = kept.blocks[i];
    const size_t usable = block_size(block);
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
    if (void* block = carve(size)) return block;
  }
  return std::malloc(size);
}

void give_back(void* p) {
  if (!p) return;
  // Only the holder's thread keeps blocks of its mapping, and only while it holds it: a kept block
  // would hold the whole mapping.
  Region* r = region_of(p);
  if (kept.closed || (r && r != t_region) ||
      !kept_size(r ? header_of(p)->size : malloc_usable_size(p))) {
    release(p);
    return;
  }
  (void)&release_kept;  // its end gives the kept blocks back
  if (kept.count == kKeptPerThread) {
    release(kept.blocks[0]);
    std::copy(kept.blocks + 1, kept.blocks + kept.count, kept.blocks);
    --kept.count;
  }
  kept.blocks[kept.count++] = p;
}

// What malloc made usable, as SQLite's own layer answers where glibc tells it; SQLite's default
// build here keeps the size in 8 bytes before each block instead.
int size(void* p) { return p ? static_cast<int>(block_size(p)) : 0; }

void* resize(void* p, int n) {
  if (n <= 0) return nullptr;
  if (!region_of(p)) return std::realloc(p, static_cast<size_t>(n));
  const size_t have = header_of(p)->size;
  if (static_cast<size_t>(n) <= have) return p;
  void* moved = allocate(n);
  if (!moved) return nullptr;
  std::memcpy(moved, p, have);
  release(p);
  return moved;
}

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

PopulatedBlocks::PopulatedBlocks(size_t bytes) {
  const auto page = size_t{1} << kPageShift;
  bytes = (bytes + page - 1) / page * page;
  if (t_region || bytes == 0 || (bytes >> kPageShift) >= (size_t{1} << kPagesBits)) return;
  for (int i = 0; i < kMaxRegions; ++i) {
    bool expected = false;
    if (!g_region_taken[i].compare_exchange_strong(expected, true)) continue;
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      g_region_taken[i].store(false, std::memory_order_release);
      return;
    }
    Region* r = &g_region_store[i];
    r->base = static_cast<char*>(base);
    r->size = bytes;
    r->refs.store(1, std::memory_order_relaxed);
    g_regions_alive.fetch_add(1, std::memory_order_acq_rel);
    g_region_range[i].store(range_word(r->base, bytes), std::memory_order_release);
    t_region = r;
    region_ = r;
    return;
  }
}

PopulatedBlocks::~PopulatedBlocks() {
  auto* r = static_cast<Region*>(region_);
  if (!r) return;
  // The thread's kept blocks of the mapping join its waiting ones, and all of those are freed for
  // good: when nothing else holds a block, the mapping goes at once.
  int kept_others = 0;
  for (int i = 0; i < kept.count; ++i) {
    if (region_of(kept.blocks[i]) == r) {
      release(kept.blocks[i]);
    } else {
      kept.blocks[kept_others++] = kept.blocks[i];
    }
  }
  kept.count = kept_others;
  t_region = nullptr;
  for (void* waiting : r->free) {
    for (void* p = waiting; p;) {
      void* next;
      std::memcpy(&next, p, sizeof(void*));
      header_of(p)->freed.store(true, std::memory_order_relaxed);
      p = next;
    }
  }
  const size_t freed = r->free_count;
  if (r->refs.load(std::memory_order_acquire) > freed + 1) {
    // Blocks still in use (a connection's cache that keeps some) hold the mapping: the pages that
    // only freed blocks, or none, cover go back now. A block freed meanwhile on another thread
    // keeps its pages until the mapping goes.
    char* run = nullptr;  // the start of the current run of freed blocks
    for (size_t at = 0; at < r->used;) {
      auto* h = reinterpret_cast<BlockHeader*>(r->base + at);
      const size_t next = at + kHeaderBytes + h->size;
      if (h->freed.load(std::memory_order_acquire)) {
        if (!run) run = r->base + at;
      } else if (run) {
        give_pages_back(run, r->base + at);
        run = nullptr;
      }
      at = next;
    }
    give_pages_back(run ? run : r->base + r->used, r->base + r->filled);
  }
  drop_refs(r, freed + 1);
}

int populated_mappings_alive() { return g_regions_alive.load(std::memory_order_acquire); }

}  // namespace cairn::sql
