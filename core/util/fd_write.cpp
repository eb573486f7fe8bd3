#include "core/util/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace cairn::util {

int write_sync_close(int fd, std::string_view bytes) {
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the caller renames or keeps it, so that a crash never leaves an empty file
  // under the final name.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace cairn::util
