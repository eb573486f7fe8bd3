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
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [this] { return threads_ == 0; });
  }
  join_ended();
}

bool BlockingPool::on_pool_thread() { return t_on_blocking_pool; }

bool BlockingPool::submit(Job job) {
  join_ended();
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  // Idle threads asked to end still take queued jobs, but are not counted on for new ones.
  if (idle_ >= ending_ + jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return true;
  }
  try {
    // The new thread takes the lock before it looks for its handle, so the handle is in place.
    std::thread thread(&BlockingPool::worker, this);
    const std::thread::id id = thread.get_id();
    running_.emplace(id, std::move(thread));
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
      if (ending_ > 0) {
        --ending_;
        break;
      }
      ++idle_;
      bool woke = wake_.wait_for(lock, kIdleTimeout,
                                 [this] { return !jobs_.empty() || stopping_ || ending_ > 0; });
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
  if (auto self = running_.find(std::this_thread::get_id()); self != running_.end()) {
    ended_.push_back(std::move(self->second));
    running_.erase(self);
  }
  --threads_;
  drained_.notify_all();
}

size_t BlockingPool::end_idle_threads() {
  size_t ending = 0;
  {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return ending_ == 0; });  // one call at a time
    ending = ending_ = idle_;
    wake_.notify_all();
    // A thread asked to end runs the jobs queued meanwhile first.
    drained_.wait(lock, [this] { return ending_ == 0; });
  }
  join_ended();
  return ending;
}

void BlockingPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (std::thread& thread : ended) thread.join();
}

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::thread::hardware_concurrency();
  workers_ = workers == 0 ? 2 : workers;
  tasks_ = std::make_unique<asio::thread_pool>(workers_);
}

Runtime::~Runtime() {
  // Let every queued task finish (each answers its call), then stop the workers.
  tasks_->join();
}

bool Runtime::submit_task(Job job) {
  // Under the lock, so that no task is posted to a pool being replaced after its join has begun.
  std::lock_guard lock(tasks_mutex_);
  try {
    asio::post(*tasks_, std::move(job));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void Runtime::end_idle_threads() {
  // asio's pool keeps its threads for its life: a fresh pool takes the tasks from here on, and the
  // old one's threads end once what was queued on them has run.
  std::unique_ptr<asio::thread_pool> fresh;
  try {
    fresh = std::make_unique<asio::thread_pool>(workers_);
  } catch (const std::exception&) {
    // No threads to spare for a fresh pool: the old one stays.
  }
  if (fresh) {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.swap(fresh);
    }
    fresh->join();
  }
  blocking_.end_idle_threads();
}

}  // namespace cairn::commands
