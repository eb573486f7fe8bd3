#include "core/util/fd_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace cairn::util {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WriteSyncClose, WritesEveryByteAndClosesTheDescriptor) {
  testing::TempDir dir;
  auto path = dir.path() / "f";
  // Larger than a pipe or a single short write would take, with a NUL inside.
  std::string body(1 << 20, 'x');
  body[10] = '\0';
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_sync_close(fd, body), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(read_all(path), body);
}

TEST(WriteSyncClose, ReportsTheWriteErrorAndStillCloses) {
  testing::TempDir dir;
  auto path = dir.path() / "f";
  std::ofstream(path) << "kept";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // writing to it fails with EBADF
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_sync_close(fd, "new"), EBADF);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(read_all(path), "kept");
}

}  // namespace
}  // namespace cairn::util
