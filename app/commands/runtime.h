// The two pools that commands run on, and run_blocking.
//
// The task pool has one worker per processor and runs the commands that lock `Cairn`, so those wait
// for the lock one by one without holding up anything else. The blocking pool grows a thread per
// job when none is idle (up to a cap, beyond which jobs queue), ends a thread idle for 30 s, and
// runs the commands that open their own connection or wait on other programs: a long import holding
// `Cairn` therefore never delays them. Submitting returns false when no thread could run the job;
// the caller then answers an error. Destroying a pool runs what was already queued and joins its
// threads.
//
// end_idle_threads ends the pools' threads that are idle: each thread keeps small blocks it freed
// in a cache of its own (glibc's per-thread cache), which pins their pages against a heap trim
// until the thread ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/store/db.h"
#include "core/util/error.h"

namespace asio {
class thread_pool;
}

namespace cairn::commands {

using Job = std::function<void()>;

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 64);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; false (job dropped unrun) when the pool has no thread and cannot start one.
  bool submit(Job job);
  // True on a thread of any blocking pool.
  static bool on_pool_thread();
  // Ends the threads idle now and returns, once they have ended, how many; later jobs start new
  // ones.
  size_t end_idle_threads();

 private:
  void worker();
  // Joins the threads that have left their loop; the caller holds no lock.
  void join_ended();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Job> jobs_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t ending_ = 0;  // idle threads asked to end
  bool stopping_ = false;
  // Joinable, so that end_idle_threads knows when a thread's exit (and its cache's release) is
  // done; a thread that leaves its loop moves its own handle to `ended_`.
  std::map<std::thread::id, std::thread> running_;
  std::vector<std::thread> ended_;
};

class Runtime {
 public:
  // workers 0 means one per processor.
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // False when the job could not be queued.
  bool submit_task(Job job);
  bool submit_blocking(Job job) { return blocking_.submit(std::move(job)); }
  // Ends the task pool's threads once the tasks queued so far have run (later tasks go to a fresh
  // pool meanwhile), and the blocking pool's idle threads (BlockingPool::end_idle_threads). Not
  // from a pool's thread.
  void end_idle_threads();

 private:
  unsigned workers_;
  std::mutex tasks_mutex_;  // held while a task is posted and while the pool is replaced
  std::unique_ptr<asio::thread_pool> tasks_;
  BlockingPool blocking_;
};

CoreError blocking_pool_unavailable();

// Runs work(DbConnection&) -> Result<T> with a fresh connection opened in `data_dir`, on the
// blocking pool, and returns its result. On a blocking-pool thread it runs in place; elsewhere it
// hands the job over and waits for it. An exception escaping the work comes back out of
// run_blocking.
template <class F>
auto run_blocking(Runtime& runtime, std::filesystem::path data_dir, F work)
    -> std::invoke_result_t<F, store::DbConnection&> {
  using R = std::invoke_result_t<F, store::DbConnection&>;
  auto job = [dir = std::move(data_dir), work = std::move(work)]() mutable -> R {
    CAIRN_TRY(store::DbConnection conn, store::open_database(dir));
    return work(conn);
  };
  if (BlockingPool::on_pool_thread()) return job();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
  std::future<R> done = task->get_future();
  if (!runtime.submit_blocking([task] { (*task)(); })) return blocking_pool_unavailable();
  return done.get();
}

}  // namespace cairn::commands
