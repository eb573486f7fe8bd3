// A call's flag that its answer is no longer wanted: the page dropped the call (its screen went
// away, or a newer reload took its place) while the program was still reading for it. It is set
// once, from any thread, and read without a lock by the reads and scans working for the call, which
// end early at their next look (store::StopReads for SQLite's statements, a look before each long
// stage for the scans). A call that can be stopped only reads: what it leaves behind (a memo, a
// kept answer) must be whole or untouched, never made from a read that ended early.
#pragma once

#include <atomic>

namespace cairn::util {

// The error a stopped call ends with; the page has already gone on without it.
inline constexpr const char* kCallDropped = "the call was dropped";

class StopFlag {
 public:
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stopped_{false};
};

// Whether `flag` is set; a call without one (null) is never stopped.
inline bool stopped(const StopFlag* flag) { return flag != nullptr && flag->stopped(); }

}  // namespace cairn::util
