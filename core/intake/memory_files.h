// Claude Code's memory files: reading one file (front matter and body) and importing a project's
// memory folder into `memories`.
//
// The reading half is pure and shared with the write-back of edited memories: split_front_matter
// and front_matter_lines find the block it rewrites, read_memory_text and source_hash tell it
// whether the file changed since the program last saw it. The import adds new files as accepted
// memories, updates changed ones (keeping the old text as a version "import"), archives duplicate
// rows of one file and rows whose file is gone, and writes an event for each change. It runs on
// the caller's connection in write units (write_units.h): the first database error ends it, and
// what was written before it stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/import_counts.h"
#include "core/intake/write_units.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// The start of the source_path of an imported memory received from another machine (the cloud
// sync), which has no file here: "cloud:{id}/{file name}". No folder of Claude Code's starts with
// it; the import adopts such a copy when this machine holds the same file in the same project.
inline constexpr std::string_view kReceivedSourcePrefix = "cloud:";

// One memory file as read. Field order is fixed.
struct MemoryFile {
  std::string name;         // key name, else the file name without its trailing ".md"s
  std::string description;  // key description, else ""
  std::string body;         // trimmed
  std::string type;         // key type when exactly user|feedback|project|reference, else "project"
  std::optional<std::string> origin_session;  // key originSessionId
  std::optional<std::string> modified;        // key modified, as written

  bool operator==(const MemoryFile&) const = default;
};

// A memory file's text cut at its front matter.
struct FrontMatterSplit {
  // Between the opening "---" (after any byte order marks) and the first "\n---"; none when the
  // text has no front matter.
  std::optional<std::string_view> block;
  // After the closing marker, its extra "-" and the line breaks that follow; without front
  // matter, the whole text (byte order marks included). Not trimmed.
  std::string_view body;
};
FrontMatterSplit split_front_matter(std::string_view text);

// The block's lines, split at "\n" with a "\r" before it removed; not trimmed.
std::vector<std::string_view> front_matter_lines(std::string_view block);

// A front-matter value without its quotes: a value starting with a double quote reads as a JSON
// string, else loses every leading and trailing double quote; any other value loses every leading
// and trailing single quote.
std::string unquote_front_matter_value(std::string_view value);

// Reads a memory file's text; never fails (unreadable lines are ignored, defaults apply).
MemoryFile parse_memory_file(std::string_view text, std::string_view file_name);

// FNV-1a 64 of the bytes as 16 lower-case hex digits.
std::string source_hash(std::string_view bytes);

// The path with links resolved, as text; the path itself as text when that fails.
std::string canonical_path_text(const std::filesystem::path& path);

// The file's bytes when it is a regular file holding valid UTF-8; none otherwise.
std::optional<std::string> read_memory_text(const std::filesystem::path& path);

// A memory folder's files as read from the disk, so that a run can read the next folders' files
// on another thread while it writes: the canonical form of the folder, the listing's failure, and
// each memory file that reads as UTF-8 text, in listing order, with its canonical path and hash.
struct MemoryFolderFiles {
  struct File {
    std::string name;
    std::string text;
    std::string canonical;
    std::string hash;
  };
  std::string canonical_dir;
  bool listed = false;
  int list_error = 0;  // the listing's errno when not listed
  std::vector<File> files;
};
MemoryFolderFiles read_memory_folder(const std::filesystem::path& memory_dir);

class MemoryAdds;

// Imports the memory files directly inside `memory_dir` as memories of the project, adding to the
// counts added, updated, archived and unchanged. Each change and its event are one item of the
// write units: the first form commits its own units before it returns; the second writes all
// its changes before it returns.
Status import_memory_files(store::DbConnection& conn, int64_t project_id,
                           const std::filesystem::path& memory_dir, ImportCounts& counts);
Status import_memory_files(store::DbConnection& conn, WriteUnits& units, int64_t project_id,
                           const std::filesystem::path& memory_dir, ImportCounts& counts);
// The same, for one folder of several in a row: the new memories it finds may wait in `adds`,
// with those of the folders before it, to be written together by a later folder or by
// adds.flush(). Everything else it writes (updates, archives and their events) is written after
// the adds waiting before it, so rows and events come out in the order and with the ids that
// writing each folder's adds at its end gives. Requires: nothing but import_memory_files writes
// memories or events on the connection until adds.flush() (reads and other tables may be
// written between folders).
Status import_memory_files(store::DbConnection& conn, WriteUnits& units, MemoryAdds& adds,
                           int64_t project_id, const std::filesystem::path& memory_dir,
                           ImportCounts& counts);
// The same with the folder's files read already (read_memory_folder of `memory_dir`).
Status import_memory_files(store::DbConnection& conn, WriteUnits& units, MemoryAdds& adds,
                           int64_t project_id, const std::filesystem::path& memory_dir,
                           const MemoryFolderFiles& files, ImportCounts& counts);

// New memories read from their files and not yet written. Each statement that writes the
// full-text index within a transaction ends by flushing the index's pending terms into a new
// segment (and merging segments now and then), so several rows go into one multi-row insert;
// gathered over several folders, the 2,200 memories of a first import of the large tree of
// bench/import_bench take some ten inserts instead of 220.
class MemoryAdds {
 public:
  MemoryAdds();
  MemoryAdds(MemoryAdds&&) noexcept;
  MemoryAdds& operator=(MemoryAdds&&) noexcept;
  ~MemoryAdds();

  bool empty() const;
  // Writes the waiting memories and their events as one item of the units, the counts' added
  // raised by them. When that fails, it is undone and the memories are written one item each,
  // so the failing one is undone alone and those before it stay, with the error of the one that
  // fails.
  Status flush(store::DbConnection& conn, WriteUnits& units, ImportCounts& counts);

 private:
  friend Status import_memory_files(store::DbConnection&, WriteUnits&, MemoryAdds&, int64_t,
                                    const std::filesystem::path&, const MemoryFolderFiles&,
                                    ImportCounts&);
  class Rows;
  std::unique_ptr<Rows> rows_;
};

}  // namespace cairn::intake
