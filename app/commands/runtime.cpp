#include "app/commands/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <system_error>

namespace cairn::commands {
namespace {

thread_local bool t_on_blocking_pool = false;

// An idle blocking thread ends after this long without work; the next job starts a new one.
constexpr auto kIdleTimeout = std::chrono::seconds(30);

}  // namespace

CoreError blocking_pool_unavailable() {
  return CoreError("the blocking pool could not start a thread for this call");
}

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return threads_ == 0; });
}

bool BlockingPool::on_pool_thread() { return t_on_blocking_pool; }

bool BlockingPool::submit(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return true;
  }
  try {
    std::thread(&BlockingPool::worker, this).detach();
    ++threads_;
  } catch (const std::system_error&) {
    // No new thread: a running one takes the job later; with none at all it would never run.
    if (threads_ == 0) {
      jobs_.pop_back();
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

void BlockingPool::worker() {
  t_on_blocking_pool = true;
  std::unique_lock lock(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke =
          wake_.wait_for(lock, kIdleTimeout, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The dispatcher answers for every body; a job that still throws must not end the thread.
    }
    job = nullptr;
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) drained_.notify_all();
}

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 2;
  tasks_ = std::make_unique<asio::thread_pool>(workers);
}

Runtime::~Runtime() {
  // Let every queued task finish (each answers its call), then stop the workers.
  tasks_->join();
}

bool Runtime::submit_task(Job job) {
  try {
    asio::post(*tasks_, std::move(job));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cairn::commands
