#include "app/shell/quiet_schedule.h"

namespace cairn::shell {

bool QuietSchedule::note(int64_t now) {
  last_.store(now);
  return !pending_.exchange(true);
}

bool QuietSchedule::fire(int64_t now) {
  // Cleared before the last answer's time is read: an answer noted meanwhile either finds no
  // release pending and starts its own timer, or its time is seen here.
  pending_.store(false);
  if (now - last_.load() < quiet_ && !pending_.exchange(true)) return false;
  return true;
}

}  // namespace cairn::shell
