/*
 * Tests get_settings and save_settings through the command fixture: saving and reading back, the
 * 500 to 8000 bounds on briefing_chars, the CAIRNSTONE_BRIEFING_CHARS override, how stored texts
 * are read, and that a refused save writes nothing. stored() gives the settings rows as text, and
 * answer() builds the exact JSON that both commands are expected to return. Each test that depends
 * on the budget first unsets or sets the variable with a ScopedEnv, before the fixture is built.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/scoped_env.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using testing::read_text;

// The settings rows as "key=value" in key order.
std::string stored(CommandFixture& f) {
  // group_concat over no rows gives NULL, so COALESCE makes the empty store read as "".
  return read_text(f.db,
                   "SELECT COALESCE(group_concat(kv, ' '), '') FROM (SELECT key || '=' || value "
                   "AS kv FROM settings WHERE key IN ('briefing_chars', 'language', 'auto_ideas', "
                   "'catch_up_ideas', 'ideas_since') ORDER BY key)");
}

// Follows write_settings' field order exactly; language and since are pasted in without escaping,
// so only plain values are used.
std::string answer(uint64_t chars, const std::string& language, bool auto_ideas, bool catch_up,
                   std::optional<std::string> since) {
  return "{\"briefing_chars\":" + std::to_string(chars) + ",\"language\":\"" + language +
         "\",\"auto_ideas\":" + (auto_ideas ? "true" : "false") +
         ",\"catch_up_ideas\":" + (catch_up ? "true" : "false") +
         ",\"ideas_since\":" + (since ? "\"" + *since + "\"" : "null") + "}";
}

TEST(SettingsCommands, SavesAndReadsBackWithoutTheEnvironmentBudget) {
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_BRIEFING_CHARS");
  CommandFixture f;
  // With nothing stored: a budget of 6000, language "auto", auto_ideas on, catch_up_ideas off and
  // no ideas_since.
  EXPECT_EQ(f.ok("get_settings"), answer(6000, "auto", true, false, std::nullopt));
  struct Case {
    const char* settings;
    std::string answer;
    const char* stored;
  };
  // Reading the cases: 100 and 0 are raised to 500 and 20000 is lowered to 8000, both in the
  // answer and in the stored row; ideas_since is stored in UTC without its fraction
  // ("10:20:30.456+02:00" becomes "08:20:30Z", and "23:00:00-01:30" with spaces around it becomes
  // the next day's "00:30:00Z"); a blank or null ideas_since stores none; an extra key is ignored;
  // booleans are stored as on and off.
  const Case cases[] = {
      {R"({"briefing_chars":100,"language":"en"})", answer(500, "en", true, false, std::nullopt),
       "auto_ideas=on briefing_chars=500 catch_up_ideas=off language=en"},
      {R"({"briefing_chars":0,"language":"es","auto_ideas":false,"catch_up_ideas":true})",
       answer(500, "es", false, true, std::nullopt),
       "auto_ideas=off briefing_chars=500 catch_up_ideas=on language=es"},
      {R"({"briefing_chars":20000,"language":"","ideas_since":"2026-03-01T10:20:30.456+02:00"})",
       answer(8000, "", true, false, "2026-03-01T08:20:30Z"),
       "auto_ideas=on briefing_chars=8000 catch_up_ideas=off ideas_since=2026-03-01T08:20:30Z "
       "language="},
      {R"({"briefing_chars":6000,"language":"en","ideas_since":" 2026-03-01T23:00:00-01:30 "})",
       answer(6000, "en", true, false, "2026-03-02T00:30:00Z"),
       "auto_ideas=on briefing_chars=6000 catch_up_ideas=off ideas_since=2026-03-02T00:30:00Z "
       "language=en"},
      {R"({"briefing_chars":7000,"language":"en","ideas_since":"  ","extra":1})",
       answer(7000, "en", true, false, std::nullopt),
       "auto_ideas=on briefing_chars=7000 catch_up_ideas=off language=en"},
      {R"({"briefing_chars":7000,"language":"en","ideas_since":null})",
       answer(7000, "en", true, false, std::nullopt),
       "auto_ideas=on briefing_chars=7000 catch_up_ideas=off language=en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.ok("save_settings", std::string(R"({"settings":)") + c.settings + "}"), c.answer)
        << c.settings;
    EXPECT_EQ(stored(f), c.stored) << c.settings;
    EXPECT_EQ(f.ok("get_settings"), c.answer) << c.settings;
  }
  // Saving settings leaves the event log empty.
  EXPECT_TRUE(testing::event_log(f.db).empty());
}

TEST(SettingsCommands, TheEnvironmentBudgetBeatsTheSetting) {
  struct Case {
    const char* env;
    uint64_t budget;
  };
  // "+7000" is read as 7000, and "300" and "9000" are bounded to 500 and 8000; an unreadable value
  // (letters, empty, a lone "+", a leading space, or 2^64, which overflows) still replaces the
  // saved 1000 and gives 6000.
  const Case cases[] = {
      {"+7000", 7000}, {"300", 500}, {"9000", 8000},  {"abc", 6000},
      {"", 6000},      {"+", 6000},  {" 7000", 6000}, {"18446744073709551616", 6000},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("CAIRNSTONE_BRIEFING_CHARS", c.env);
    CommandFixture f;
    EXPECT_EQ(f.ok("save_settings", R"({"settings":{"briefing_chars":1000,"language":"en"}})"),
              answer(c.budget, "en", true, false, std::nullopt))
        << c.env;
    // The environment only changes the answer; the stored row keeps the saved 1000.
    EXPECT_EQ(read_text(f.db, "SELECT value FROM settings WHERE key = 'briefing_chars'"), "1000");
  }
}

TEST(SettingsCommands, StoredTextsReadByTheirExactValues) {
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_BRIEFING_CHARS");
  CommandFixture f;
  // Only exact texts are read: ' 7000' gives the 6000 default, 'OFF' is not 'off', so auto_ideas
  // stays on, 'yes' is not 'on', and an empty ideas_since reads as none.
  f.run(
      "INSERT INTO settings (key, value) VALUES ('briefing_chars', ' 7000'), ('language', ''), "
      "('auto_ideas', 'OFF'), ('catch_up_ideas', 'yes'), ('ideas_since', '')");
  EXPECT_EQ(f.ok("get_settings"), answer(6000, "", true, false, std::nullopt));
  f.run(
      "UPDATE settings SET value = CASE key WHEN 'briefing_chars' THEN '+450' WHEN 'auto_ideas' "
      "THEN 'off' WHEN 'catch_up_ideas' THEN 'on' WHEN 'ideas_since' THEN 'not parsed' ELSE "
      "value END");
  // '+450' is read as 450 and raised to 500, and an ideas_since that is not a date is answered as
  // stored, without parsing.
  EXPECT_EQ(f.ok("get_settings"), answer(500, "", false, true, "not parsed"));
}

// A refused ideas_since used to arrive after the other four settings had been written.
TEST(SettingsCommands, ARefusedSaveWritesNothing) {
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_BRIEFING_CHARS");
  CommandFixture f;
  // A first save gives a stored state that every refused save below must leave unchanged.
  f.ok(
      "save_settings",
      R"({"settings":{"briefing_chars":3000,"language":"es","ideas_since":"2026-01-01T00:00:00Z"}})");
  const std::string before = stored(f);
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  struct Case {
    const char* settings;
    std::string error;
  };
  const Case cases[] = {
      {R"({"briefing_chars":100,"language":"en","ideas_since":"yesterday"})",
       "ideas_since: unexpected character at position 1: expected a date and time such as "
       "2026-03-01T10:20:30+02:00"},
      {R"({"briefing_chars":-1,"language":"en"})",
       prefix + "field `briefing_chars`: invalid value: integer `-1`, expected an unsigned 64-bit "
                "integer"},
      {R"({"briefing_chars":2.5,"language":"en"})",
       prefix + "field `briefing_chars`: invalid type: floating point `2.5`, expected an unsigned "
                "64-bit integer"},
      {R"({"briefing_chars":2.0,"language":"en"})",
       prefix + "field `briefing_chars`: invalid type: floating point `2.0`, expected an unsigned "
                "64-bit integer"},
      {R"({"language":"en"})", prefix + "missing field `briefing_chars`"},
      {R"({"briefing_chars":1000})", prefix + "missing field `language`"},
      {R"({"briefing_chars":1000,"language":null})",
       prefix + "field `language`: invalid type: null, expected a string"},
      {R"({"briefing_chars":1000,"language":"en","auto_ideas":null})",
       prefix + "field `auto_ideas`: invalid type: null, expected a boolean"},
      {R"({"briefing_chars":1000,"language":"en","catch_up_ideas":"on"})",
       prefix + "field `catch_up_ideas`: invalid type: string \"on\", expected a boolean"},
      {R"({"briefing_chars":1000,"language":"en","ideas_since":5})",
       prefix + "field `ideas_since`: invalid type: integer `5`, expected a string"},
      {R"({"briefing_chars":1000,"language":"en","language":"es"})",
       prefix + "duplicate field `language` in Settings"},
      {R"([1000,"en"])", prefix + "invalid type: sequence, expected struct Settings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.error("save_settings", std::string(R"({"settings":)") + c.settings + "}"),
              util::json_string(c.error))
        << c.settings;
    EXPECT_EQ(stored(f), before) << c.settings;
  }
}

}  // namespace
}  // namespace cairn::commands
