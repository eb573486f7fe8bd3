// The five user settings that the page reads and saves as one record: the briefing budget, the
// page's language, the two idea switches and the earliest chat time that counts for ideas.
//
// Values live as text in the settings table: the budget as decimal digits, the language as given,
// the switches as "on"/"off", ideas_since as UTC time text with whole seconds (or no row). Saving
// checks the whole record first and then writes it in one savepoint (a transaction of its own when
// the caller holds none), so a refused or failed save changes nothing. Functions run on the
// caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/db.h"

namespace cairn::views {

// Field order is the JSON order.
struct Settings {
  uint64_t briefing_chars = 0;
  std::string language;
  bool auto_ideas = true;
  bool catch_up_ideas = false;
  std::optional<std::string> ideas_since;

  bool operator==(const Settings&) const = default;
};

// briefing_chars is briefing_budget (the environment variable beats the setting); language "auto"
// when absent (an empty stored text stays empty), and a failure to read it fails the call;
// auto_ideas is false only for exactly "off"; catch_up_ideas true only for exactly "on";
// ideas_since as stored, none when absent or empty. The other keys never fail: an unreadable one
// takes its default.
Result<Settings> read_settings(store::DbConnection& conn);

// Stores the record (briefing_chars clamped to 500..8000; ideas_since null or blank removes the
// row, else it must be an RFC 3339 date-time, stored in UTC whole seconds) and answers the settings
// read back. A text ideas_since that does not parse fails with "ideas_since: " and what is wrong,
// before anything is written.
Result<Settings> save_settings(store::DbConnection& conn, const Settings& settings);

}  // namespace cairn::views
