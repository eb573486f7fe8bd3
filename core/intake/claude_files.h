// Reading Claude Code's files: opened only when they are regular files, read through a small buffer
// line by line or whole.
//
// Claude Code's folders belong to another program and anything may stand where a transcript or a
// memory file is expected; a FIFO named like a transcript would block a plain open() for good while
// the import holds the shared connection, so files are opened non-blocking and refused unless
// fstat() says they are regular. A RegularFile is one open descriptor, used by one thread.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cairn::intake {

class RegularFile {
 public:
  // None when the path cannot be opened for reading or is not a regular file (links followed).
  static std::optional<RegularFile> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  uint64_t size() const { return size_; }
  // Last-write time in whole Unix seconds, rounded down.
  int64_t mtime_seconds() const { return mtime_; }
  int fd() const { return fd_; }

  // Reads from `offset` to the end of the file; none on a read error.
  std::optional<std::string> read_from(uint64_t offset);

 private:
  RegularFile(int fd, uint64_t size, int64_t mtime) : fd_(fd), size_(size), mtime_(mtime) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ = 0;
};

// Lines of a file from its start: each without its "\n" and a "\r" before that; a last line
// without "\n" counts as it is. Reads through an 8192-byte buffer.
class LineReader {
 public:
  explicit LineReader(RegularFile& file) : file_(file) {}

  enum class Next { kLine, kEnd, kError };
  Next next(std::string& line);

 private:
  RegularFile& file_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

// The text split into lines as LineReader reads a file: a final "\n" ends the last line rather
// than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

// An open folder, listed entry by entry ("." and ".." left out); its descriptor serves the *at()
// calls on its entries, which spare the kernel the walk along the whole path for each entry.
class DirList {
 public:
  // Opens `name` relative to the folder `at` (AT_FDCWD: the working directory), following links.
  static std::optional<DirList> open(int at, const char* name);
  DirList(DirList&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)) {}
  DirList& operator=(DirList&&) = delete;
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;
  ~DirList();

  int fd() const;
  // The next entry, or none at the end (a failing read ends the listing too).
  const dirent* next();
  // The names of the entries not listed yet, sorted by their bytes.
  std::vector<std::string> sorted_names();

 private:
  explicit DirList(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

// The names of a folder's entries sorted by their bytes, or none when it cannot be listed.
// Claude Code's folders are listed sorted so that "the first match wins" rules give the same
// answer on every run; entries the system reports as errors are left out. `error` receives the
// listing's errno when it fails.
std::optional<std::vector<std::string>> list_folder_sorted(const std::filesystem::path& folder,
                                                           int* error = nullptr);

}  // namespace cairn::intake
