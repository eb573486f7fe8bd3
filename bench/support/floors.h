// The physical cost of a piece of work on the machine at hand, measured in process so that a
// benchmark can print its figure as a ratio against it in the same run:
//   read floor   the same bytes the work reads, read with pread into buffers reused for the whole
//                run, on the same number of threads
//   stat floor   the same folder listings and stat calls on the same entries
//   rows floor   the rows an answer is made of, read by the plainest SQL that returns them
// Nothing here parses, hashes or writes: a floor is what no implementation of the work can avoid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"

namespace cairn::bench {

// Bytes of one file to read: `length` bytes from `offset` (clipped to the file's end; kToEnd for
// the whole rest of the file).
struct ByteRange {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = kToEnd;

  static constexpr uint64_t kToEnd = ~uint64_t{0};
};

// Opens each file, preads its range in pieces of `piece` bytes into one buffer per thread, closes
// it; the files are handed out to `threads` threads in order. Returns the bytes read.
uint64_t read_ranges(const std::vector<ByteRange>& ranges, unsigned threads,
                     size_t piece = size_t{256} << 10);

// The offset just past the `lines`-th line end of a file (the whole size when it has fewer lines):
// how much of it a reader of its first lines takes. Reads the file; not a floor itself.
uint64_t prefix_of_lines(const std::filesystem::path& path, size_t lines);

// One folder to list and the entries in it to stat, as the work does: `stat_entries` with stat
// (following links), `lstat_entries` with lstat, each by its name relative to the folder.
struct FolderStats {
  std::string folder;
  std::vector<std::string> stat_entries;
  std::vector<std::string> lstat_entries;
};

// Lists every folder (opendir, readdir to the end) and stats its entries. Returns the number of
// entries that answered.
uint64_t stat_folders(const std::vector<FolderStats>& folders);

// Steps `sql` to its end, reading every column of every row as the type it holds (text and blobs
// by their bytes). Returns the rows read, or -1 when the statement fails (printed).
int64_t read_rows(store::DbConnection& db, std::string_view sql);

}  // namespace cairn::bench
