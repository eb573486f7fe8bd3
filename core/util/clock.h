// The clock: the one source of "now" for the store and the views, injectable for tests.
//
// Production code asks current_clock(); a test installs a FakeClock with ScopedClock for its scope.
// Installing is process-wide, so tests that install a clock must not run in parallel threads of one
// process (GoogleTest runs tests one at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cairn {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint t) : t_(t) {}
  TimePoint now() const override { return t_; }
  void set(TimePoint t) { t_ = t; }
  void advance(std::chrono::milliseconds d) { t_ += d; }

 private:
  TimePoint t_;
};

const Clock& current_clock();

// Installs a clock for the lifetime of the guard, restoring the previous one after.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second dropped.
std::string format_utc(TimePoint t);
// format_utc of the current clock.
std::string now_text();
// Unix time in milliseconds of the current clock.
int64_t now_millis();
// Parses "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+00:00" (fraction allowed); false when malformed.
bool parse_utc(const std::string& text, TimePoint* out);

}  // namespace cairn
