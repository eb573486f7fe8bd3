// When the window's program gives memory back after large answers: once the answers have gone
// quiet for a while, not a fixed time after the first of them. A visit to a large screen asks for
// several answers of megabytes one after the other (the table: the map, then 5 MB of ideas);
// released after the first, the later ones' memory stayed with the process.
//
// Thread-safe: note() runs on the command threads, fire() on the main loop's timer. Times are in
// microseconds of a monotonic clock, passed in so that a test needs no clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace cairn::shell {

class QuietSchedule {
 public:
  explicit QuietSchedule(int64_t quiet) : quiet_(quiet) {}

  // A large answer at `now`. True when no release is pending: the caller starts a timer that
  // calls fire() after the quiet time.
  bool note(int64_t now);
  // The timer, at `now`. True: release now (the timer ends). False: a large answer came within
  // the quiet time, call again after it (the timer goes on).
  bool fire(int64_t now);

 private:
  const int64_t quiet_;
  std::atomic<int64_t> last_{0};
  std::atomic<bool> pending_{false};
};

}  // namespace cairn::shell
