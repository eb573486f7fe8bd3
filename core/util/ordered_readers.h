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
// The list may also grow while it is read: made without a count, it starts empty, another thread
// (the one finding the items) lists them with add() as it finds them and says end() after the last,
// and the caller asks has(i) before take(i), which waits until item i is listed or the list ended,
// so the reading and the writing start before the finding is done.
// Destroying the object stops the helpers after their current item and joins them. A reader must
// not throw.
#pragma once

#include <algorithm>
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

  // A list of `count` items, all known now.
  OrderedReaders(size_t count, size_t max_threads, const std::function<ReadFn()>& make_reader,
                 size_t ahead = kAhead)
      : OrderedReaders(count, true, max_threads, make_reader, ahead) {}

  // A list that grows by add() until end().
  OrderedReaders(size_t max_threads, const std::function<ReadFn()>& make_reader,
                 size_t ahead = kAhead)
      : OrderedReaders(0, false, max_threads, make_reader, ahead) {}

  ~OrderedReaders() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    listed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedReaders(const OrderedReaders&) = delete;
  OrderedReaders& operator=(const OrderedReaders&) = delete;

  // Lists `n` more items at the end of a growing list.
  void add(size_t n) {
    {
      std::lock_guard lock(mutex_);
      results_.resize(results_.size() + n);
    }
    listed_.notify_all();
  }

  // Says that no item follows those listed.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    listed_.notify_all();
  }

  // Whether item i exists: waits until it is listed or the list has ended.
  bool has(size_t i) {
    std::unique_lock lock(mutex_);
    listed_.wait(lock, [&] { return i < results_.size() || ended_; });
    return i < results_.size();
  }

  // Requires: item i is listed (has(i) answered true, or i is below the count given).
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
  OrderedReaders(size_t count, bool ended, size_t max_threads,
                 const std::function<ReadFn()>& make_reader, size_t ahead)
      : results_(count),
        own_(make_reader()),
        ahead_(std::max<size_t>(ahead, 1)),
        wake_every_(std::max<size_t>(ahead_ / 4, 1)),
        ended_(ended) {
    // A growing list may become long: its helpers start now, as for a long list.
    const size_t wanted =
        std::min({max_threads, static_cast<size_t>(std::thread::hardware_concurrency()),
                  ended ? count : max_threads});
    for (size_t i = 0; (!ended || count > 1) && i < wanted; ++i) {
      try {
        threads_.emplace_back([this, read = make_reader()] { work(read); });
      } catch (const std::system_error&) {
        break;  // the threads started, or the caller, do the work
      }
    }
  }

  void work(const ReadFn& read) {
    while (true) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        listed_.wait(lock, [&] { return stop_ || next_ < results_.size() || ended_; });
        if (stop_ || next_ >= results_.size()) return;
        i = next_++;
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
  std::mutex mutex_;
  std::condition_variable done_;
  std::condition_variable room_;    // a take made room for the helpers to read further
  std::condition_variable listed_;  // items were listed, or the list ended
  size_t next_ = 0;                 // the first item no helper has claimed; under mutex_
  bool ended_;                      // no item follows those listed; under mutex_
  bool stop_ = false;               // under mutex_
  size_t taken_ = 0;                // the items before it were taken; under mutex_
  size_t waiting_ = 0;              // helpers waiting for room; under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace cairn::util
