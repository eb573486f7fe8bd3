/*
 * Tests the RFC 3339 reader through its public functions. Tables compare rfc3339_to_utc_text with
 * the expected UTC text or none, and check seconds since 1970 for instants far outside the 64-bit
 * nanosecond range. read_rfc3339's error text is matched word for word, and each assertion streams
 * its input so a failing row names itself.
 */
#include "core/util/rfc3339.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cairn::util {
namespace {

TEST(Rfc3339, ReadsOffsetsFractionsAndSeparatorsIntoUtcText) {
  struct Case {
    const char* input;
    std::optional<std::string> utc;
  };
  // The accepted rows cover each separator, lower-case t and z, offsets that cross midnight and a
  // year, a fraction longer than nanoseconds, a leap second, and an instant before 1970 whose
  // fraction must round down.
  const Case cases[] = {
      {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z"},
      {"2025-03-01t10:00:00z", "2025-03-01T10:00:00Z"},
      {"2025-03-01 10:00:00+00:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01T10:00:00.999+02:00", "2025-03-01T08:00:00Z"},
      {"2025-03-01T00:30:00-01:45", "2025-03-01T02:15:00Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2024-02-29T12:00:00.123456789123Z", "2024-02-29T12:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
      // Refused.
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2025-13-01T12:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T10:00:00", std::nullopt},
      {"2025-03-01T10:00Z", std::nullopt},
      {"2025-03-01T10:00:00.Z", std::nullopt},
      {"2025-03-01T10:00:00+0200", std::nullopt},
      {"2025-03-01T10:00:00Z ", std::nullopt},
      {"2025-03-01", std::nullopt},
      {"not a time", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals means a refused text must give nullopt, not some string.
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339_to_utc_text(c.input), c.utc) << c.input;
  }
}

TEST(Rfc3339, KeepsTheFractionInTheInstant) {
  auto a = parse_rfc3339("2025-03-01T10:00:00.250Z");
  auto b = parse_rfc3339("2025-03-01T10:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*a - *b).count(), 250);
}

TEST(Rfc3339, EveryYearFrom0000To9999IsExact) {
  // The instant was held in nanoseconds, which overflow outside about 1677 to 2262:
  // "3000-01-01T00:00:00Z" came out as 1830-11-23 and "1600-01-01T00:00:00Z" as 2184-07-20.
  struct Case {
    const char* input;
    std::optional<std::string> utc;
    // These are seconds since 1970 after flooring, so the .999 and :60 rows still count
    // 253402300799.
    long long unix_seconds;
  };
  // The 1677 and 2262 rows sit at -9223372037 and 9223372037 seconds, just beyond what 64-bit
  // nanoseconds hold. The -23:59 row adds 1,439 minutes to midnight, giving 23:59:00 UTC.
  const Case cases[] = {
      {"3000-01-01T00:00:00Z", "3000-01-01T00:00:00Z", 32503680000},
      {"1600-01-01T00:00:00Z", "1600-01-01T00:00:00Z", -11676096000},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z", 253402300799},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:59Z", 253402300799},
      {"0000-02-29T12:00:00Z", "0000-02-29T12:00:00Z", -62162078400},
      {"2400-02-29T00:00:00+01:00", "2400-02-28T23:00:00Z", 13574559600},
      {"1677-09-21T00:12:43Z", "1677-09-21T00:12:43Z", -9223372037},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:17Z", 9223372037},
      {"0001-01-01T00:00:00-23:59", "0001-01-01T23:59:00Z", -62135510460},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339_to_utc_text(c.input), c.utc) << c.input;
    auto t = parse_rfc3339(c.input);
    ASSERT_TRUE(t) << c.input;
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count(),
              c.unix_seconds)
        << c.input;
  }
  // The fraction survives far from 1970 too.
  auto a = parse_rfc3339("3000-01-01T00:00:00.250Z");
  auto b = parse_rfc3339("3000-01-01T00:00:00Z");
  ASSERT_TRUE(a && b);
  // A 250 ms difference in the year 3000 shows the fraction is kept exactly far from 1970.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*a - *b).count(), 250);
}

TEST(Rfc3339, RefusesAnInstantOutsideTheYears0000To9999InUtc) {
  // Its UTC text would need a fifth digit or a sign in the year.
  for (const char* input : {"0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    auto t = read_rfc3339(input);
    ASSERT_FALSE(t.ok()) << input;
    EXPECT_EQ(t.error().text(), "the date and time lies outside the years 0000 to 9999 in UTC")
        << input;
  }
}

}  // namespace
}  // namespace cairn::util

namespace cairn::util {
namespace {

TEST(Rfc3339, SaysWhatIsWrongWithARefusedText) {
  const std::string expected = "expected a date and time such as 2026-03-01T10:20:30+02:00";
  struct Case {
    const char* input;
    std::string error;
  };
  // Positions count bytes from 1. In '2026-3-01T10:20:30Z' the two-digit month reads '3' and then
  // meets '-' at byte 7.
  const Case cases[] = {
      {"yesterday", "unexpected character at position 1: " + expected},
      {"", "the text ends too early: " + expected},
      {"2026-03-01", "the text ends too early: " + expected},
      {"2026-03-01T10:20:30", "the text ends too early: " + expected},
      {"2026-03-01T10:2", "the text ends too early: " + expected},
      {"2026-3-01T10:20:30Z", "unexpected character at position 7: " + expected},
      {"2026-03-01T10:20:30+0200", "unexpected character at position 23: " + expected},
      {"2026-03-01T25:20:30Z", "an hour, minute, second or offset is out of range"},
      {"2026-03-01T10:20:30+24:00", "an hour, minute, second or offset is out of range"},
      {"2026-02-30T10:20:30Z", "no such date in the calendar"},
      {"2026-03-01T10:20:30Z tomorrow", "unexpected text after the date and time at position 21"},
  };
  for (const Case& c : cases) {
    // read_rfc3339 is used rather than parse_rfc3339 because only it keeps the error text.
    auto t = read_rfc3339(c.input);
    ASSERT_FALSE(t.ok()) << c.input;
    EXPECT_EQ(t.error().text(), c.error) << c.input;
  }
  auto fine = read_rfc3339("2026-03-01T10:20:30.456+02:00");
  ASSERT_TRUE(fine.ok());
  // 10:20:30.456+02:00 prints as 08:20:30Z: the offset is subtracted and the fraction dropped.
  EXPECT_EQ(format_utc(*fine), "2026-03-01T08:20:30Z");
}

}  // namespace
}  // namespace cairn::util
