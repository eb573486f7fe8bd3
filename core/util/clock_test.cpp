/*
 * Checks that an installed fake clock drives now_text and now_millis, and that parse_utc accepts
 * only zero-offset UTC text.
 */
#include "core/util/clock.h"

#include <gtest/gtest.h>

namespace cairn {
namespace {

using namespace std::chrono;

TEST(Clock, NowTextDropsTheFraction) {
  TimePoint t = system_clock::from_time_t(1767355200) + milliseconds(999);  // 2026-01-02T12:00:00.999Z
  FakeClock clock(t);
  ScopedClock scoped(clock);
  EXPECT_EQ(now_text(), "2026-01-02T12:00:00Z");
  EXPECT_EQ(now_millis(), 1767355200999);
}

TEST(Clock, ParseUtcAcceptsZuluAndZeroOffset) {
  TimePoint t;
  ASSERT_TRUE(parse_utc("2026-01-02T12:00:00Z", &t));
  EXPECT_EQ(format_utc(t), "2026-01-02T12:00:00Z");
  // The fraction is parsed and then dropped, so formatting gives back whole seconds.
  ASSERT_TRUE(parse_utc("2026-01-02T12:00:00.250+00:00", &t));
  EXPECT_EQ(format_utc(t), "2026-01-02T12:00:00Z");
  EXPECT_FALSE(parse_utc("2026-01-02 12:00:00", &t));
  EXPECT_FALSE(parse_utc("2026-01-02T12:00:00+02:00", &t));
}

}  // namespace
}  // namespace cairn
