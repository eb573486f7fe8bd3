/*
 * Holds the process-wide clock as an atomic pointer, which starts at the system clock, and
 * converts its time points to and from UTC text. ScopedClock swaps in a clock and restores the
 * previous pointer on destruction, so guards must end in reverse order of creation.
 */
#include "core/util/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace cairn {
namespace {

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};

}  // namespace

const Clock& current_clock() { return *g_clock.load(std::memory_order_acquire); }

ScopedClock::ScopedClock(const Clock& clock)
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

std::string format_utc(TimePoint t) {
  // Floor to whole seconds: 12:00:00.999 is still 12:00:00, also before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r works in UTC whatever the local zone setting, so the text never depends on it.
  gmtime_r(&tt, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string now_text() { return format_utc(current_clock().now()); }

int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             current_clock().now().time_since_epoch())
      .count();
}

bool parse_utc(const std::string& text, TimePoint* out) {
  int y, mo, d, h, mi, s;
  int consumed = 0;
  // %n records how many characters were read. Requiring 19 rejects fields shorter than their
  // width, such as a one-digit month, which %2d alone would accept.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) !=
          6 ||
      consumed != 19)
    return false;
  size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  std::string rest = text.substr(i);
  if (rest != "Z" && rest != "+00:00") return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t tt = timegm(&tm);
  *out = std::chrono::system_clock::from_time_t(tt);
  return true;
}

}  // namespace cairn
