// The memory SQLite allocates, through a thin layer over malloc.
//
// Each page split of a b-tree asks for two blocks, one of 4,096 bytes and one of 4 to 11 KiB, and
// frees them at once: a cold usage scan of the large tree of bench/usage_scan_bench made some
// 92,000 such calls on its writing thread. glibc keeps no per-thread cache for blocks above 1,032
// bytes, so each went through the arena's bins, and SQLite's own accounting took a process-wide
// mutex around every call. The layer keeps the last few freed blocks of 1 to 16 KiB per thread and
// gives one again for a request it fits within an eighth, and SQLite's memory statistics are off
// (nothing here reads them; a connection's own status, such as its cache's size, is unaffected).
// Every other block is plain malloc's, and no size is kept before a block (malloc knows it). On
// that scan the writing thread's mallocs above 1,032 bytes fell from about 94,000 to 2,000 (the
// pages of its cache) and its instructions from 2,125 M to 2,062 M (callgrind).
// Requires: set up before SQLite's first use in the process (sql::Connection::open does).
//
// A thread about to grow a connection's page cache by megabytes (the usage scan widens its cache to
// 8 MiB) can hold a PopulatedBlocks: while it is alive, that thread's blocks of 1 to 16 KiB come
// from one mapping whose pages the kernel fills a mebibyte at a time in one call, instead of one
// page fault for each fresh 4 KiB page the cache touches. On this virtual machine a fault costs
// tens of microseconds under load: 2,200 blocks of 4,400 bytes, each fresh and written once, took
// 108 to 281 ms at load 14 against 5 to 8 ms for 10 MiB filled in one call (a C loop). Blocks are
// handed out in steps of 256 bytes, and one freed on the holder's thread is handed out again there.
// Blocks of the mapping can be freed on any thread and resized like any other. When the holder is
// dropped the mapping goes once no block of it is left in use; while a block still is (a
// connection's cache that kept some), the pages no living block uses go back to the system at once.
// Giving pages back costs each time a flush of every processor's address cache, so a holder whose
// blocks all end with it (the usage scan empties its cache first) is what this is for.
#pragma once

#include <cstddef>

namespace cairn::sql {

// Installs the layer and turns SQLite's memory statistics off. SQLite takes both only before its
// first use: called later, it changes nothing and answers false.
bool route_sqlite_memory();

class PopulatedBlocks {
 public:
  // Up to `bytes` of the calling thread's blocks come from the mapping. Does nothing when the
  // thread already holds one, when a few are alive on other threads, or when no mapping can be had.
  explicit PopulatedBlocks(size_t bytes);
  ~PopulatedBlocks();
  PopulatedBlocks(const PopulatedBlocks&) = delete;
  PopulatedBlocks& operator=(const PopulatedBlocks&) = delete;

  // Whether this holder has a mapping.
  bool active() const { return region_ != nullptr; }

 private:
  void* region_ = nullptr;
};

// How many mappings are alive in the process, held or kept by living blocks (for tests).
int populated_mappings_alive();

}  // namespace cairn::sql
