// Sets the process's time zone (TZ) for one test and puts the old one back when it ends.
//
// Local dates read through localtime_r follow it at once (tzset is called both ways). The
// environment is process-wide: use it only from the test's own thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace cairn::testing {

class ScopedTz {
 public:
  // A TZ value such as "UTC", "UTC-2" (two hours ahead) or "America/New_York".
  explicit ScopedTz(const std::string& tz) {
    env_.emplace().set("TZ", tz);
    tzset();
  }
  ~ScopedTz() {
    env_.reset();
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace cairn::testing
