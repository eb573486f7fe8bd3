#include "app/commands/runtime.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cairn::commands {
namespace {

TEST(RunBlocking, RunsTheWorkOnTheBlockingPoolWithAFreshConnection) {
  testing::TempDir dir;
  Runtime runtime(2);
  auto result = run_blocking(runtime, dir.path(), [](store::DbConnection& db) -> Result<bool> {
    EXPECT_TRUE(db.is_open());
    return BlockingPool::on_pool_thread();
  });
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(*result);
  EXPECT_TRUE(std::filesystem::exists(dir / "cairn.db"));

  // On a pool thread already, it runs in place rather than waiting on the pool from inside it.
  std::promise<bool> inner;
  runtime.submit_blocking([&] {
    auto r = run_blocking(runtime, dir.path(), [](store::DbConnection&) -> Result<bool> {
      return BlockingPool::on_pool_thread();
    });
    inner.set_value(r.ok() && *r);
  });
  EXPECT_TRUE(inner.get_future().get());
}

TEST(RunBlocking, PassesBackTheOpenErrorTheWorkErrorAndExceptions) {
  testing::TempDir dir;
  dir.write("not-a-folder", "x");
  Runtime runtime(1);
  bool ran = false;
  auto unopened = run_blocking(runtime, dir / "not-a-folder", [&](store::DbConnection&) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(unopened.ok());
  EXPECT_FALSE(ran);

  auto failed = run_blocking(runtime, dir.path(), [](store::DbConnection&) -> Result<int> {
    return CoreError("work failed");
  });
  EXPECT_EQ(failed.error().text(), "work failed");

  EXPECT_THROW(run_blocking(runtime, dir.path(),
                            [](store::DbConnection&) -> Status { throw std::runtime_error("x"); }),
               std::runtime_error);
}

// Counts, per thread, the jobs it ran, and the threads that have ended (a thread-local object's
// destructor runs as its thread ends).
std::atomic<int> g_threads_ended{0};
struct ThreadMark {
  int jobs = 0;
  ~ThreadMark() { ++g_threads_ended; }
};
thread_local ThreadMark t_mark;

int run_marked_job() { return ++t_mark.jobs; }

TEST(BlockingPool, EndsItsIdleThreadsBeforeReturningAndStartsNewOnesForLaterJobs) {
  struct Case {
    const char* name;
    bool end_idle;
  };
  const Case cases[] = {{"idle threads ended", true}, {"threads kept", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_threads_ended = 0;
    {
      BlockingPool pool(4);
      // Three jobs at once, so three threads.
      std::latch all_running(3);
      std::vector<std::future<bool>> marks;
      for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<std::promise<bool>>();
        marks.push_back(done->get_future());
        ASSERT_TRUE(pool.submit([&all_running, done] {
          run_marked_job();
          all_running.arrive_and_wait();
          done->set_value(BlockingPool::on_pool_thread());
        }));
      }
      for (auto& mark : marks) EXPECT_TRUE(mark.get());
      // A thread is idle once its job has returned; each call ends those idle by then, and the
      // threads it counts have ended when it returns.
      if (c.end_idle) {
        size_t ended = 0;
        for (int i = 0; i < 1000 && ended < 3; ++i) {
          ended += pool.end_idle_threads();
          ASSERT_EQ(g_threads_ended.load(), static_cast<int>(ended));
          if (ended < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(ended, 3u);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_threads_ended.load(), 0);
      }
      // A later job runs, on a fresh thread only when the old ones were ended.
      std::promise<int> jobs;
      ASSERT_TRUE(pool.submit([&jobs] { jobs.set_value(run_marked_job()); }));
      EXPECT_EQ(jobs.get_future().get(), c.end_idle ? 1 : 2);
    }
    // The pool's end joins every thread it started.
    EXPECT_EQ(g_threads_ended.load(), c.end_idle ? 4 : 3);
  }
}

// Submits `kSubmitted` counting jobs from a thread of their own while idle threads are ended `ends`
// times on this one; answers how many had run once all could have (a few seconds at the most).
constexpr int kSubmitted = 200;
template <typename Submit, typename End>
int jobs_run_while_ending(Submit submit, End end, int ends) {
  std::atomic<int> ran{0};
  std::thread submitter([&] {
    for (int i = 0; i < kSubmitted; ++i) {
      ASSERT_TRUE(submit([&ran] { ++ran; }));
      if (i % 7 == 0) std::this_thread::yield();
    }
  });
  for (int i = 0; i < ends; ++i) end();
  submitter.join();
  for (int i = 0; i < 5000 && ran < kSubmitted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ran.load();
}

// Jobs submitted from other threads while the idle threads are being ended all run, whatever the
// order in which the pool sees them: a queued job must never be left with no thread to take it.
TEST(BlockingPool, RunsEveryJobSubmittedWhileItsIdleThreadsEnd) {
  for (size_t cap : {1u, 2u, 8u}) {
    SCOPED_TRACE(::testing::Message() << "at most " << cap << " threads");
    BlockingPool pool(cap);
    EXPECT_EQ(jobs_run_while_ending([&pool](Job job) { return pool.submit(std::move(job)); },
                                    [&pool] { pool.end_idle_threads(); }, kSubmitted / 4),
              kSubmitted);
  }
}

// The task pool's threads end once the tasks queued on them have run, a task queued behind a busy
// one included; later tasks run on fresh threads, and none submitted meanwhile is lost.
TEST(Runtime, EndingIdleThreadsRunsWhatWasQueuedAndLaterTasksOnFreshThreads) {
  g_threads_ended = 0;
  {
    Runtime runtime(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<int> busy, queued;
    ASSERT_TRUE(runtime.submit_task([&busy, released] {
      released.wait();
      busy.set_value(run_marked_job());
    }));
    ASSERT_TRUE(runtime.submit_task([&queued] { queued.set_value(run_marked_job()); }));
    std::thread ender([&runtime] { runtime.end_idle_threads(); });
    release.set_value();
    ender.join();
    // Both ran on the one thread of the old pool, which has ended by the time the call returns.
    EXPECT_EQ(busy.get_future().get(), 1);
    EXPECT_EQ(queued.get_future().get(), 2);
    EXPECT_EQ(g_threads_ended.load(), 1);

    std::promise<int> later;
    ASSERT_TRUE(runtime.submit_task([&later] { later.set_value(run_marked_job()); }));
    EXPECT_EQ(later.get_future().get(), 1);

    EXPECT_EQ(
        jobs_run_while_ending([&runtime](Job job) { return runtime.submit_task(std::move(job)); },
                              [&runtime] { runtime.end_idle_threads(); }, 20),
        kSubmitted);
  }
}

long private_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * sysconf(_SC_PAGESIZE);
}

struct CacheFigures {
  long kept_with_thread = 0;  // private bytes over the start after a trim, the thread idle
  long kept_after_end = 0;    // the same once the pool's idle threads have ended
};

// A pool thread frees blocks of every size its allocator caches per thread (up to 1,032 bytes,
// seven of each), each on a page of its own between larger blocks, as the memos' and answers'
// blocks lie after a visit. With the window's single arena, set before any thread starts.
CacheFigures measure_cached_blocks() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  CacheFigures figures;
  BlockingPool pool(1);
  std::promise<void> warm;
  pool.submit([&] { warm.set_value(); });
  warm.get_future().get();
  malloc_trim(0);
  const long before = private_resident_bytes();
  std::promise<void> done;
  void* fence = nullptr;
  pool.submit([&] {
    std::vector<void*> small, large;
    for (int round = 0; round < 7; ++round) {
      for (size_t size = 24; size <= 1032; size += 16) {
        small.push_back(malloc(size));
        large.push_back(malloc(16 << 10));
        std::memset(small.back(), 1, size);
        std::memset(large.back(), 1, 16 << 10);
      }
    }
    // Kept, so that the freed blocks lie inside the heap rather than at its top.
    fence = malloc(64);
    for (void* p : small) free(p);
    for (void* p : large) free(p);
    done.set_value();
  });
  done.get_future().get();
  malloc_trim(0);
  figures.kept_with_thread = private_resident_bytes() - before;
  // The thread is idle once its job has returned.
  for (int i = 0; i < 1000 && pool.end_idle_threads() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  malloc_trim(0);
  figures.kept_after_end = private_resident_bytes() - before;
  free(fence);
  return figures;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A trim cannot reach the blocks an idle thread keeps cached, only their thread's end can. In a
// fresh process (the test program run again for this test alone): a heap that earlier tests
// left full of holes would place the blocks on pages already resident.
TEST(BlockingPool, IdleThreadsEndedGiveTheirCachedBlocksToTheNextTrim) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the address sanitizer's allocator keeps no per-thread cache";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const CacheFigures f = measure_cached_blocks();
        std::fprintf(stderr, "kept %ld bytes with the thread idle, %ld once it ended\n",
                     f.kept_with_thread, f.kept_after_end);
        // 448 blocks, each pinning its page: 1.75 MiB while the thread lives.
        const bool pinned = f.kept_with_thread > (1 << 20);
        const bool given_back = f.kept_after_end < f.kept_with_thread - (1 << 20);
        std::_Exit(pinned && given_back ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cairn::commands
