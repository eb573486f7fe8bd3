/*
 * Reads and writes the five user settings as text rows of the settings table. read_settings builds
 * the record from separate reads, and only the language read can fail it. save_settings checks and
 * normalizes ideas_since before opening a savepoint, then writes every key inside it and releases
 * it. It answers by reading the rows back through read_settings, so the caller gets the stored,
 * clamped values rather than its own input.
 */
#include "core/views/user_settings.h"

#include <algorithm>

#include "core/store/settings.h"
#include "core/util/clock.h"
#include "core/util/rfc3339.h"
#include "core/util/text.h"
#include "core/views/briefing.h"

namespace cairn::views {
namespace {

// The stored text of a key whose reading may fail quietly: none on any failure.
std::optional<std::string> quiet(store::DbConnection& conn, std::string_view key) {
  // Any error from get_setting, including a row that cannot be read as text, becomes none, so the
  // caller's default applies.
  auto value = store::get_setting(conn, key);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

Result<Settings> read_settings(store::DbConnection& conn) {
  Settings s;
  s.briefing_chars = briefing_budget(conn);
  CAIRN_TRY(std::optional<std::string> language, store::get_setting(conn, "language"));
  s.language = language.value_or("auto");
  // A missing or unreadable row is none, which differs from "off", so auto_ideas defaults to true.
  s.auto_ideas = quiet(conn, "auto_ideas") != "off";
  s.catch_up_ideas = quiet(conn, "catch_up_ideas") == "on";
  s.ideas_since = quiet(conn, "ideas_since");
  // A stored empty text reads the same as no row.
  if (s.ideas_since && s.ideas_since->empty()) s.ideas_since.reset();
  return s;
}

Result<Settings> save_settings(store::DbConnection& conn, const Settings& settings) {
  // Checked before the first write: a refused date used to leave the four other settings changed.
  std::optional<std::string> ideas_since;
  if (settings.ideas_since) {
    std::string_view text = util::trim(*settings.ideas_since);
    if (!text.empty()) {
      auto when = util::read_rfc3339(text);
      if (!when.ok()) return CoreError("ideas_since: " + when.error().text());
      ideas_since = util::format_instant_utc(*when);
    }
  }

  // The savepoint opens only after the date has passed. Any CAIRN_CHECK that returns before
  // release leaves no key changed, which the test checks write by write.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "save_settings"));
  // For example, 100 is stored as 500 and 9000 as 8000.
  const uint64_t chars =
      std::clamp(settings.briefing_chars, kMinBriefingBudget, kMaxBriefingBudget);
  CAIRN_CHECK(store::set_setting(conn, "briefing_chars", std::to_string(chars)));
  CAIRN_CHECK(store::set_setting(conn, "language", settings.language));
  CAIRN_CHECK(store::set_setting(conn, "auto_ideas", on_off(settings.auto_ideas)));
  CAIRN_CHECK(store::set_setting(conn, "catch_up_ideas", on_off(settings.catch_up_ideas)));
  if (ideas_since) {
    CAIRN_CHECK(store::set_setting(conn, "ideas_since", *ideas_since));
  } else {
    CAIRN_CHECK(store::delete_setting(conn, "ideas_since"));
  }
  CAIRN_CHECK(savepoint.release());
  // The read-back reports what was actually stored, such as the clamped budget and the UTC form of
  // the date.
  return read_settings(conn);
}

}  // namespace cairn::views
