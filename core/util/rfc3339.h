// Reading RFC 3339 date-times that come from outside (Claude Code's transcripts
// and memory files).
//
// Accepts "YYYY-MM-DD" + "T", "t" or " " + "HH:MM:SS", an optional fraction of
// any length, and an offset "Z", "z" or "+HH:MM" / "-HH:MM"; the calendar date
// must exist, and the instant in UTC must lie in the years 0000 to 9999. The
// fraction is kept to the millisecond. A leap second (":60") reads as the last
// millisecond before the next minute, so the whole second stays ":59". Pure,
// any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "core/util/error.h"

namespace cairn::util {

// An instant in whole milliseconds. TimePoint counts nanoseconds in 64 bits and
// so holds only about the years 1677 to 2262; outside files name any year.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// The instant the text names; when it is not an RFC 3339 date-time with an
// offset, an error that says what is wrong and where (a position counts bytes
// from 1), for messages that show it to the user.
Result<Instant> read_rfc3339(std::string_view text);

// The instant the text names, or none when it is not an RFC 3339 date-time with
// an offset.
std::optional<Instant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", the fraction dropped (rounded down), as format_utc
// writes it; exact for every year 0000 to 9999.
std::string format_instant_utc(Instant t);

// The parsed text in that form ("2025-03-01T10:00:00.5+02:00" gives
// "2025-03-01T08:00:00Z"), or none when it does not parse.
std::optional<std::string> rfc3339_to_utc_text(std::string_view text);

}  // namespace cairn::util
