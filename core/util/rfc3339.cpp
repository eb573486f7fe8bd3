/*
 * Parses an RFC 3339 date-time into a millisecond Instant and writes instants back as UTC text.
 * Reader walks the text once with the cursor pos_. digits and expect move it only when they
 * succeed, so when a step fails pos_ marks the first byte that did not fit and fault() reports
 * that position. read_rfc3339 wraps one Reader, parse_rfc3339 drops its error, and
 * rfc3339_to_utc_text chains parsing with format_instant_utc.
 */
#include "core/util/rfc3339.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace cairn::util {
namespace {

constexpr const char* kExpected = "a date and time such as 2026-03-01T10:20:30+02:00";

// The instants whose UTC text has a four-digit year.
constexpr Instant kFirst{std::chrono::sys_days(std::chrono::year(0) / 1 / 1)};
// read() refuses any UTC instant outside the half-open range [kFirst, kPastLast), so
// format_instant_utc's %04d year stays four digits with no sign.
constexpr Instant kPastLast{std::chrono::sys_days(std::chrono::year(10000) / 1 / 1)};

// One reading of the text: the instant, or what was wrong and where.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Instant> read() {
    using namespace std::chrono;
    // Fields are read as fixed-width digits first and range-checked only after the seconds. So
    // '2026-03-01T25:20:30Z' gets the range message, while '2026-3-01' gets a position.
    int year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
      return fault();
    if (at_end()) return fault();
    if (text_[pos_] != 'T' && text_[pos_] != 't' && text_[pos_] != ' ') return fault();
    ++pos_;
    if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
        !digits(2, second))
      return fault();
    // Second 60 passes for a leap second; it is folded into :59.999 only after the calendar check.
    if (hour > 23 || minute > 59 || second > 60) return out_of_range();

    int64_t millis = 0;
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      size_t start = pos_;
      // This is the weight in milliseconds of the next fraction digit: 100, 10, 1, then 0 for
      // good. So '.5' adds 500 and '.123456789' adds 123, while the rest is still consumed.
      int64_t scale = 100;
      while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        millis += (text_[pos_] - '0') * scale;  // digits beyond milliseconds add 0
        scale /= 10;
        ++pos_;
      }
      if (pos_ == start) return fault();
    }

    int offset_minutes = 0;
    if (at_end()) return fault();
    if (text_[pos_] == 'Z' || text_[pos_] == 'z') {
      ++pos_;
    } else if (text_[pos_] == '+' || text_[pos_] == '-') {
      int sign = text_[pos_] == '-' ? -1 : 1;
      ++pos_;
      int oh, om;
      // The colon is required, so '+0200' fails at its third byte, position 23 of the whole text.
      if (!digits(2, oh) || !expect(':') || !digits(2, om)) return fault();
      if (oh > 23 || om > 59) return out_of_range();
      // This is minutes east of UTC: '-01:45' gives -105, and subtracting it below moves 00:30
      // local to 02:15 UTC.
      offset_minutes = sign * (oh * 60 + om);
    } else {
      return fault();
    }
    // pos_ + 1 counts from 1, so after the 20 bytes of '2026-03-01T10:20:30Z' the first extra byte
    // is 21.
    if (!at_end()) {
      return CoreError(
          fmt::format("unexpected text after the date and time at position {}", pos_ + 1));
    }

    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return CoreError("no such date in the calendar");
    // The leap second becomes the minute's last millisecond, with any fraction on it dropped, so
    // the instant stays before the next minute and its text keeps :59.
    if (second == 60) {
      second = 59;
      millis = 999;
    }
    // Days since 1970 of any year 0000-9999 times 86,400,000 stays far inside 64 bits.
    const Instant local = time_point_cast<milliseconds>(sys_days(date)) + hours(hour) +
                          minutes(minute) + seconds(second) + milliseconds(millis);
    // With +01:00 on 0000-01-01T00:30, this lands in the year before kFirst and is refused.
    const Instant utc = local - minutes(offset_minutes);
    if (utc < kFirst || utc >= kPastLast) {
      return CoreError("the date and time lies outside the years 0000 to 9999 in UTC");
    }
    return utc;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // Reads exactly `n` decimal digits.
  bool digits(size_t n, int& out) {
    int value = 0;
    for (size_t i = 0; i < n; ++i) {
      if (at_end()) return false;
      char c = text_[pos_];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      ++pos_;
    }
    out = value;
    return true;
  }

  bool expect(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // The reading stopped at pos_: either the text ended or a character there does not fit.
  CoreError fault() const {
    if (at_end()) return CoreError(fmt::format("the text ends too early: expected {}", kExpected));
    return CoreError(
        fmt::format("unexpected character at position {}: expected {}", pos_ + 1, kExpected));
  }
  static CoreError out_of_range() {
    return CoreError("an hour, minute, second or offset is out of range");
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<Instant> read_rfc3339(std::string_view text) { return Reader(text).read(); }

std::optional<Instant> parse_rfc3339(std::string_view text) {
  auto t = read_rfc3339(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

std::string format_instant_utc(Instant t) {
  using namespace std::chrono;
  // floor rounds toward earlier time: for 1969-12-31T23:59:59.5Z (-500 ms) it gives the day
  // 1969-12-31 and the time 23:59:59, where truncation toward zero would give 1970-01-01T00:00:00.
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(floor<seconds>(t) - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::optional<std::string> rfc3339_to_utc_text(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  return format_instant_utc(*t);
}

}  // namespace cairn::util
