// The shared state that commands run against: `Cairn` (the window process's one shared connection
// behind a lock that a failing holder poisons), `DataDir` (where commands open connections of their
// own), the kept connections of the read-only commands (readers.h), the seam for `updates::Updates`, the event sink, the browser opener and the process-wide
// `USAGE_SCAN_LOCK`.
//
// Locks block without a timeout. A holder that leaves its scope by an exception (the C++ form of a
// task failing abnormally) poisons the lock for the rest of the process; `Cairn` first rolls back a
// transaction left open on the connection. A poisoned `Cairn` answers "poisoned lock: another task
// failed inside" to every later locker; `USAGE_SCAN_LOCK` is taken all the same.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "app/commands/commands.h"
#include "app/commands/readers.h"
#include "app/integration/browser_opener.h"
#include "core/intake/usage_report_cache.h"
#include "core/store/db.h"
#include "core/util/error.h"
#include "core/views/suggestions.h"
#include "core/views/themes.h"

namespace cairn::updates {
class Updates;  // the update manager; registered once it exists
}

namespace cairn::commands {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A mutex around a value, poisoned when a guard is dropped while an exception unwinds through it.
template <class T>
class Poisonable {
 public:
  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poison_on_unwind();
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Whether an earlier holder failed inside; the guard holds the lock either way.
    bool poisoned() const { return owner_->poisoned_.load(); }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    int exceptions_;
  };

  // Blocks until the lock is free.
  Guard lock() {
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
    ++locks_;
    return Guard(this);
  }

  bool poisoned() const { return poisoned_.load(); }
  // Threads blocked in lock() right now (tests wait for a caller to queue up).
  int waiting() const { return waiting_.load(); }
  // Times the lock was taken (tests check that a refused call never locked).
  long lock_count() const { return locks_.load(); }

 private:
  void poison_on_unwind() {
    if constexpr (requires(T & v) { v.in_transaction(); }) {
      // Never leave the shared connection inside a half-done transaction.
      if (value_.in_transaction()) (void)value_.exec("ROLLBACK");
    }
    poisoned_.store(true);
  }

  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
  std::atomic<int> waiting_{0};
  std::atomic<long> locks_{0};
};

// The shared connection. `with` runs one piece of database work under the lock.
class Cairn {
 public:
  explicit Cairn(store::DbConnection conn) : lock_(std::move(conn)) {}

  // Runs work(DbConnection&) -> Result<T> under the lock, or answers the poisoned-lock error.
  template <class F>
  auto with(F&& work) -> std::invoke_result_t<F, store::DbConnection&> {
    auto guard = lock_.lock();
    if (guard.poisoned()) return CoreError(kPoisonedLock);
    return std::forward<F>(work)(*guard);
  }

  Poisonable<store::DbConnection>& lock() { return lock_; }

 private:
  Poisonable<store::DbConnection> lock_;
};

struct DataDir {
  std::filesystem::path path;
};

struct Unit {};
// Held around a usage scan by the background usage worker and by usage_refresh.
extern Poisonable<Unit> USAGE_SCAN_LOCK;

class Runtime;

// Everything a command body may use. Owned by Commands; lives as long as it.
struct AppState {
  Cairn cairn;
  DataDir data_dir;
  // Connections of their own for the commands that only read (Where::kReader).
  Readers readers;
  updates::Updates* updates = nullptr;
  EventSink* events = nullptr;
  Runtime* runtime = nullptr;
  // Opens the sign-in page in the browser; tests put a stand-in here.
  integration::UrlOpener opener = integration::open_in_browser;
  // The usage reports answered while the database has not changed since they were built.
  intake::UsageReportCache usage_reports{};
  // The ideas page's themes, answered again while the open ideas' texts are unchanged.
  views::ThemesMemo idea_themes{};
  // The inbox's suggestions: each listed memory's word set, made again only when its texts change.
  views::WordSetsMemo inbox_words{};
};

}  // namespace cairn::commands
