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
#pragma once

namespace cairn::sql {

// Installs the layer and turns SQLite's memory statistics off. SQLite takes both only before its
// first use: called later, it changes nothing and answers false.
bool route_sqlite_memory();

}  // namespace cairn::sql
