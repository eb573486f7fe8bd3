// Reading and saving the user settings record.

#include <fmt/format.h>

#include "app/commands/edit_commands.h"
#include "core/views/user_settings.h"

namespace cairn::commands {
namespace {

using store::DbConnection;
using views::Settings;

// A Settings object: briefing_chars (an integer of 0 or more) and language (a string) required;
// auto_ideas and catch_up_ideas booleans when given (null refused); ideas_since a string or null.
// Other keys are ignored and a key twice is refused.
Result<Settings> read_settings_record(const ArgValue& value) {
  const nlohmann::json& v = value.json();
  // A non-object is refused with the reader's type message, e.g. "invalid type: sequence, expected
  // struct Settings".
  if (!v.is_object()) return read::invalid_type(v, "struct Settings");
  // A parsed JSON object holds one value per key, so a repeated key can only be seen through the
  // ArgValue.
  if (auto key = value.duplicate_key()) {
    return CoreError(fmt::format("duplicate field `{}` in Settings", *key));
  }
  // Yields null only for an absent key; a key present with a null value gives a pointer, so
  // "auto_ideas":null reaches read::boolean and is refused.
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  Settings s;
  const nlohmann::json* chars = member("briefing_chars");
  if (!chars) return CoreError("missing field `briefing_chars`");
  // read::count refuses negatives and floats, even 2.0; the error is prefixed with the field name.
  CAIRN_TRY(s.briefing_chars, read::count(*chars).context("field `briefing_chars`"));
  const nlohmann::json* language = member("language");
  if (!language) return CoreError("missing field `language`");
  CAIRN_TRY(s.language, read::text(*language).context("field `language`"));
  // An absent boolean leaves the value the Settings object starts with.
  if (const nlohmann::json* on = member("auto_ideas")) {
    CAIRN_TRY(s.auto_ideas, read::boolean(*on).context("field `auto_ideas`"));
  }
  if (const nlohmann::json* on = member("catch_up_ideas")) {
    CAIRN_TRY(s.catch_up_ideas, read::boolean(*on).context("field `catch_up_ideas`"));
  }
  // An absent or null ideas_since leaves the field unset; a given text is taken as it is, without
  // being checked as a date here.
  if (const nlohmann::json* since = member("ideas_since"); since && !since->is_null()) {
    CAIRN_TRY(s.ideas_since, read::text(*since).context("field `ideas_since`"));
  }
  return s;
}

void write_settings(JsonWriter& w, const Settings& s) {
  // The fields are written in a fixed order, and the tests compare the answer text exactly.
  w.begin_object()
      .field("briefing_chars", s.briefing_chars)
      .field("language", s.language)
      .field("auto_ideas", s.auto_ideas)
      .field("catch_up_ideas", s.catch_up_ideas)
      .field("ideas_since", s.ideas_since)
      .end_object();
}

Result<std::string> get_settings(AppState& state, const Args&) {
  // Takes no arguments; the stored settings are read and written through answer_from_cairn.
  return answer_from_cairn(state, views::read_settings, write_settings);
}

Result<std::string> save_settings(AppState& state, const Args& args) {
  // The whole record is read and checked before anything is written, so a malformed record changes
  // no stored setting.
  CAIRN_TRY(Settings settings, args.record("settings", read_settings_record));
  // The answer is the Settings that views::save_settings returns, so it can differ from the input;
  // the tests show briefing_chars 100 answered as 500.
  return answer_from_cairn(
      state, [&](DbConnection& db) { return views::save_settings(db, settings); }, write_settings);
}

}  // namespace

void add_settings_edit_commands(CommandTable& table) {
  // Both commands run with Where::kCairn.
  table.add("get_settings", Where::kCairn, get_settings);
  table.add("save_settings", Where::kCairn, save_settings);
}

}  // namespace cairn::commands
