// Reading RFC 3339 date-times that come from outside (Claude Code's transcripts
// and memory files).
//
// Accepts "YYYY-MM-DD" + "T", "t" or " " + "HH:MM:SS", an optional fraction of
// any length, and an offset "Z", "z" or "+HH:MM" / "-HH:MM"; the calendar date
// must exist. A leap second (":60") reads as the last nanosecond before the
// next minute, so the whole second stays ":59". Pure, any thread. Writing is
// clock.h's format_utc.
#pragma once

#include <optional>
#include <string_view>

#include "core/util/clock.h"
#include "core/util/error.h"

namespace cairn::util {

// The instant the text names; when it is not an RFC 3339 date-time with an
// offset, an error that says what is wrong and where (a position counts bytes
// from 1), for messages that show it to the user.
Result<TimePoint> read_rfc3339(std::string_view text);

// The instant the text names, or none when it is not an RFC 3339 date-time with
// an offset.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// format_utc of the parsed text ("2025-03-01T10:00:00.5+02:00" gives
// "2025-03-01T08:00:00Z"), or none when it does not parse.
std::optional<std::string> rfc3339_to_utc_text(std::string_view text);

}  // namespace cairn::util
