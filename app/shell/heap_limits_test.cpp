#include "app/shell/heap_limits.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

namespace cairn::shell {
namespace {

struct HeapFigures {
  long pages_a_round = 0;         // the pages the threads' blocks span, all rounds alike
  long faults_second_round = 0;   // page faults while the same blocks are made again
  long anon_kept_after_trim = 0;  // private resident bytes over those before the rounds
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long private_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * sysconf(_SC_PAGESIZE);
}

// Each of `threads` threads makes a block of `block` bytes, writes all of it and frees it once
// every thread holds its own, as the command threads do with their answers.
void one_round(size_t block, int threads) {
  std::latch all_hold(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      void* memory = malloc(block);
      std::memset(memory, 0x5a, block);
      all_hold.arrive_and_wait();
      free(memory);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

HeapFigures measure(size_t block, int threads) {
  one_round(64, threads);  // the threads' stacks and the allocator's own state, before the baseline
  const long before = private_resident_bytes();
  one_round(block, threads);
  const long faults = minor_faults();
  one_round(block, threads);
  HeapFigures figures;
  figures.faults_second_round = minor_faults() - faults;
  figures.pages_a_round = static_cast<long>(block * threads / sysconf(_SC_PAGESIZE));
  malloc_trim(0);
  figures.anon_kept_after_trim = private_resident_bytes() - before;
  return figures;
}

// In a child of its own: the limits hold only if set before any thread has allocated.
HeapFigures measure_in_child(size_t block, int threads) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    fix_heap_limits();
    const HeapFigures figures = measure(block, threads);
    const bool written = write(fds[1], &figures, sizeof figures) == sizeof figures;
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  HeapFigures figures;
  const bool read_all = read(fds[0], &figures, sizeof figures) == sizeof figures;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return figures;
}

// The command threads' large blocks (an inbox answer of 4.6 MB, the spans' row texts, SQLite's
// page caches) are reused by the next command instead of being faulted in afresh, and a trim gives
// all of them back whichever thread freed them.
TEST(HeapLimits, BlocksFreedByTheThreadsAreReusedThenGivenBackByATrim) {
  struct Case {
    size_t block;
    int threads;
  };
  const Case cases[] = {{256 << 10, 4}, {1536 << 10, 3}, {4600 << 10, 3}, {9 << 20, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads of " << c.block << " bytes");
    const HeapFigures figures = measure_in_child(c.block, c.threads);
    ASSERT_GT(figures.pages_a_round, 0);
    EXPECT_LT(figures.faults_second_round, figures.pages_a_round / 10 + 64);
    EXPECT_LT(figures.anon_kept_after_trim, 1 << 20);
  }
}

}  // namespace
}  // namespace cairn::shell
