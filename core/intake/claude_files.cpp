/*
 * Wraps POSIX calls for reading transcript files and listing folders. RegularFile opens a path
 * read-only and keeps the descriptor only when fstat reports a regular file, recording its size
 * and modification seconds; it owns the descriptor and closes it on destruction or
 * move-assignment, leaving a moved-from object with -1. LineReader pulls lines from a file's
 * descriptor through a buffer, while split_lines splits text already in memory, both removing a CR
 * before the newline. DirList owns a directory stream opened relative to a descriptor and skips
 * "." and "..".
 */
#include "core/intake/claude_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace cairn::intake {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the S_ISREG check rejects
  // it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // A modification time before the epoch is stored as 0.
  int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec);
  return RegularFile(fd, static_cast<uint64_t>(st.st_size), mtime);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), mtime_(other.mtime_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    mtime_ = other.mtime_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads until read returns 0, not up to the recorded size, so bytes appended since open are
// included; the reservation is only a hint.
std::optional<std::string> RegularFile::read_from(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
  std::string out;
  out.reserve(size_ > offset ? static_cast<size_t>(size_ - offset) : 0);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A line may span several buffer refills, so it is built up in `line`; a last line with no newline
// is returned as kLine and the next call returns kEnd.
LineReader::Next LineReader::next(std::string& line) {
  line.clear();
  while (true) {
    const char* start = buffer_.data() + begin_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline) {
      line.append(start, newline);
      begin_ += static_cast<size_t>(newline - start) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Next::kLine;
    }
    line.append(start, end_ - begin_);
    begin_ = end_ = 0;
    if (eof_) {
      return line.empty() ? Next::kEnd : Next::kLine;
    }
    ssize_t n = ::read(file_.fd(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Next::kError;
    }
    if (n == 0) {
      eof_ = true;
    } else {
      end_ = static_cast<size_t>(n);
    }
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<DirList> DirList::open(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // close may overwrite errno, so it is restored for list_folder_sorted to report.
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
  }
  return DirList(dir);
}

DirList::~DirList() {
  if (dir_) ::closedir(dir_);
}

int DirList::fd() const { return ::dirfd(dir_); }

const dirent* DirList::next() {
  while (const dirent* e = ::readdir(dir_)) {
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") return e;
  }
  return nullptr;
}

std::vector<std::string> DirList::sorted_names() {
  std::vector<std::string> names;
  while (const dirent* e = next()) names.emplace_back(e->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> list_folder_sorted(const std::filesystem::path& folder,
                                                           int* error) {
  std::optional<DirList> dir = DirList::open(AT_FDCWD, folder.c_str());
  if (!dir) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return dir->sorted_names();
}

}  // namespace cairn::intake
