// Reads a list of independent items on a few helper threads and hands each result back in list
// order, so the caller can write them one after the other as if it had read them itself.
//
// make_reader() is called once per thread (and once for the caller), so each reader may keep state
// of its own, such as a reusable buffer. take(i) must be called for i = 0, 1, 2, ... in order; it
// waits for item i. When no helper thread can be started, or there is a single item, the caller's
// own reader does the work in take(). The helpers read at most `ahead` items (kAhead unless the
// caller chooses) past the last one taken, so a long list of large results (a whole run's
// transcripts) is never held at once when the caller writes slower than they read; a helper stopped
// at that edge is woken once a quarter of the window has been taken, not at every take, which would
// cost the caller a wake-up per item. A caller whose results are small and that stops now and then
// for a long write widens the window, so the helpers read on through its stops instead of waiting
// at the edge and leaving it to wait for them afterwards.
// Destroying the object stops the helpers after their current item and joins them. A reader must
// not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace cairn::util {

template <class T>
class OrderedReaders {
 public:
  using ReadFn = std::function<T(size_t index)>;

  static constexpr size_t kAhead = 256;

  OrderedReaders(size_t count, size_t max_threads, const std::function<ReadFn()>& make_reader,
                 size_t ahead = kAhead)
      : results_(count),
        own_(make_reader()),
        ahead_(std::max<size_t>(ahead, 1)),
        wake_every_(std::max<size_t>(ahead_ / 4, 1)) {
    const size_t wanted =
        std::min({max_threads, static_cast<size_t>(std::thread::hardware_concurrency()), count});
    for (size_t i = 0; count > 1 && i < wanted; ++i) {
      try {
        threads_.emplace_back([this, read = make_reader()] { work(read); });
      } catch (const std::system_error&) {
        break;  // the threads started, or the caller, do the work
      }
    }
  }

  ~OrderedReaders() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedReaders(const OrderedReaders&) = delete;
  OrderedReaders& operator=(const OrderedReaders&) = delete;

  T take(size_t i) {
    if (threads_.empty()) return own_(i);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return results_[i].has_value(); });
    T out = std::move(*results_[i]);
    results_[i].reset();
    taken_ = i + 1;
    const bool wake = waiting_ > 0 && taken_ % wake_every_ == 0;
    lock.unlock();
    if (wake) room_.notify_all();
    return out;
  }

 private:
  void work(const ReadFn& read) {
    for (size_t i; !stop_ && (i = next_++) < results_.size();) {
      {
        std::unique_lock lock(mutex_);
        if (i >= taken_ + ahead_) {
          ++waiting_;
          room_.wait(lock, [&] { return stop_ || i < taken_ + ahead_; });
          --waiting_;
        }
        if (stop_) return;
      }
      T value = read(i);
      {
        std::lock_guard lock(mutex_);
        results_[i].emplace(std::move(value));
      }
      done_.notify_all();
    }
  }

  std::vector<std::optional<T>> results_;
  ReadFn own_;
  const size_t ahead_;       // how far past the last item taken the helpers may read
  const size_t wake_every_;  // a helper waiting at that edge is woken after this many takes
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::condition_variable room_;  // a take made room for the helpers to read further
  size_t taken_ = 0;              // the items before it were taken; under mutex_
  size_t waiting_ = 0;            // helpers waiting for room; under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace cairn::util
