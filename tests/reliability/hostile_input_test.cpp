// Every command of the page called with a table of hostile arguments: wrong types, huge strings,
// deep nesting, broken escapes and bytes, duplicate keys, ids with SQL and LIKE metacharacters,
// paths with "..", NUL characters. Each call must answer a value or an error written as JSON, leave
// the shared connection usable, and write nothing outside the data folder and Claude Code's folder.
// The cloud service's address is a loopback port that refuses connections, and the programs that
// open a browser (xdg-open, $BROWSER) are stand-ins that only note they were started: no call may
// reach a network or open anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "core/store/db.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/claude_tree.h"

namespace cairn::testing {
namespace {

using nlohmann::json;

// The values each argument key is given in turn, as JSON text.
std::vector<std::string> hostile_values() {
  std::vector<std::string> out = {
      "null",
      "true",
      "0",
      "-1",
      "1.5",
      "1e308",
      "-0",
      "9223372036854775807",
      "-9223372036854775808",
      "18446744073709551616",
      "\"\"",
      "[]",
      "{}",
      "\"x' OR '1'='1\"",
      "\"%\"",
      "\"_\"",
      "\"a%b_c\\\\\"",
      "\"\\\"); DROP TABLE memories; --\"",
      "\"../../outside/victim.txt\"",
      "\"/etc/passwd\"",
      "\"..\"",
      "\"a\\u0000b\"",
      "\"\\u0000\"",
      "\"\\ud83d\\ude00 \\u00e9\"",
      "\"\\n---\\nname: x\\n---\\n\"",
      "[\"../../outside/victim.txt\", \"%\", \"\"]",
      "[1, 2, 3]",
      "[null]",
      "{\"a\": {\"b\": []}}",
  };
  out.push_back(json(std::string(256 * 1024, 'a')).dump());  // a 256 KiB string
  std::string deep_array(2000, '[');
  deep_array.append(2000, ']');
  out.push_back(deep_array);
  std::string deep_object;
  for (int i = 0; i < 2000; ++i) deep_object += "{\"a\":";
  deep_object += "1";
  deep_object.append(2000, '}');
  out.push_back(deep_object);
  return out;
}

// Argument texts that are not a JSON object of values at all.
std::vector<std::string> hostile_texts() {
  return {"",
          "{",
          "[",
          "nul",
          "{\"id\": \"\\ud800\"}",           // a lone surrogate
          "{\"id\": \"\\uDC00\\uD800\"}",    // surrogates in the wrong order
          "{\"id\": \"\xff\xfe\"}",          // bytes that are not UTF-8
          "{\"id\": \"\xc0\xaf\"}",          // an overlong "/"
          "{\"id\": \"a\", \"id\": \"b\"}",  // a key written twice
          "{\"edit\": {\"name\": \"a\", \"name\": \"b\"}}",
          "{\"settings\": {\"language\": \"en\", \"language\": \"de\"}}",
          "{\"id\": 1} trailing",
          "{\"id\": 01}",
          "{\"id\": NaN}",
          "{\"id\": Infinity}",
          std::string("{\"id\": \"a\0b\"}", 13),  // a raw NUL inside a string
          std::string(100000, '['),
          std::string(100000, '{')};
}

// Every key a command reads at the top level, and every key read inside the records.
const std::vector<std::string> kTopKeys = {
    "a",       "b",       "d",         "days",  "edit",  "filter",   "i",      "id",
    "ids",     "keep",    "key",       "l",     "limit", "n",        "name",   "pinned",
    "private", "project", "projectId", "query", "s",     "settings", "shares", "t",
    "targets", "topics",  "u",         "v",     "x"};
const std::vector<std::string> kRecordKeys = {
    "name",           "description", "body",           "type",     "scope",
    "topic",          "project",     "projectId",      "id",       "memory_id",
    "project_id",     "status",      "briefing_chars", "language", "auto_ideas",
    "catch_up_ideas", "ideas_since", "query",          "a",        "b",
    "days",           "limit",       "kind",           "author"};

json object_of(const std::vector<std::string>& keys, const json& value) {
  json out = json::object();
  for (const auto& k : keys) out[k] = value;
  return out;
}

class HostileInput : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Stand-ins for the browser openers, found first on the PATH.
    const std::filesystem::path bin = home_.root() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"xdg-open", "browser"}) {
      std::ofstream(bin / name) << "#!/bin/sh\necho \"$0 $*\" >> '" << opened_log().string()
                                << "'\n";
      ::chmod((bin / name).c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin.string() + (path ? ":" + std::string(path) : ""))
        .set("BROWSER", (bin / "browser").string())
        .set("CAIRNSTONE_CLOUD_URL", closed_.url());

    sample_ = std::make_unique<SampleTree>(build_sample_tree(home_.claude()));
    // A file beside the data folder that hostile paths aim at.
    std::filesystem::create_directories(home_.root() / "outside");
    std::ofstream(home_.root() / "outside" / "victim.txt") << "keep me\n";

    auto shared = store::open_database(home_.data());
    ASSERT_TRUE(shared.ok()) << shared.error().text();
    commands_ =
        std::make_unique<commands::Commands>(std::move(shared).value(), home_.data(), nullptr);
    // Real rows for the ids below, so that calls reach past "not found" into the work.
    commands::Answer imported = commands_->invoke_sync("refresh_import", "{}");
    ASSERT_TRUE(imported.ok) << imported.json;
    auto db = store::open_database(home_.data());
    ASSERT_TRUE(db.ok());
    memory_id_ = dump_rows(db.value(),
                           "SELECT id FROM memories WHERE source_path IS NOT NULL "
                           "ORDER BY seq LIMIT 1");
    project_id_ = dump_rows(db.value(), "SELECT id FROM projects ORDER BY id LIMIT 1");
    ASSERT_FALSE(memory_id_.empty());
    ASSERT_FALSE(project_id_.empty());
    memory_id_.pop_back();
    project_id_.pop_back();
    before_ = outside_files();
  }

  std::filesystem::path opened_log() const { return home_.root() / "opened.log"; }

  // Every file of the scratch root outside the data folder and Claude Code's folder.
  FileSnapshot outside_files() const {
    FileSnapshot all = snapshot_files(home_.root());
    std::erase_if(all, [](const auto& entry) {
      return entry.first.starts_with("data/") || entry.first.starts_with("claude/");
    });
    return all;
  }

  // Sends one call and checks the answer and the shared connection; false ends the test early.
  bool call(const std::string& name, const std::string& args) {
    const commands::Answer answer = commands_->invoke_sync(name, args);
    const std::string shown = args.size() > 120 ? args.substr(0, 120) + "..." : args;
    EXPECT_TRUE(json::accept(answer.json)) << name << " " << shown << ": " << answer.json;
    EXPECT_EQ(answer.text().find("database is locked"), std::string::npos) << name << " " << shown;
    if (commands_->state().cairn.lock().poisoned()) {
      ADD_FAILURE() << name << " " << shown << " poisoned the shared connection: " << answer.json;
      return false;
    }
    return true;
  }

  ScratchHome home_;
  ClosedLoopbackPort closed_;
  ScopedEnv env_;
  std::unique_ptr<SampleTree> sample_;
  std::unique_ptr<commands::Commands> commands_;
  std::string memory_id_;
  std::string project_id_;
  FileSnapshot before_;
};

TEST_P(HostileInput, EveryArgumentShapeAnswersAndLeavesOtherFilesAlone) {
  const std::string& name = GetParam();
  for (const std::string& text : hostile_texts()) {
    if (!call(name, text)) return;
  }
  for (const std::string& value_text : hostile_values()) {
    const json value = json::parse(value_text);
    // The value as the whole arguments, under every key, inside arrays and inside every record;
    // then inside the records of calls whose ids name real rows.
    json real = {{"id", memory_id_},
                 {"keep", memory_id_},
                 {"ids", {memory_id_}},
                 {"project", std::stoll(project_id_)},
                 {"projectId", std::stoll(project_id_)},
                 {"a", std::stoll(project_id_)},
                 {"b", std::stoll(project_id_)}};
    for (const char* record : {"edit", "settings", "filter", "shares", "targets"}) {
      real[record] = value_text.size() > 4096 ? json{{"name", value}, {"body", value}}
                                              : object_of(kRecordKeys, value);
    }
    std::vector<json> shapes = {value, real};
    if (value_text.size() > 4096) {
      // A huge value goes under one key at a time, not copied under all of them at once.
      for (const auto& key : kTopKeys) shapes.push_back(json{{key, value}});
    } else {
      shapes.push_back(object_of(kTopKeys, value));
      shapes.push_back(object_of(kTopKeys, json::array({value})));
      shapes.push_back(object_of(kTopKeys, object_of(kRecordKeys, value)));
    }
    for (const json& args : shapes) {
      if (!call(name, args.dump())) return;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(opened_log()))
      << name << " started a browser opener: " << snapshot_files(home_.root())["opened.log"];
  EXPECT_EQ(outside_files(), before_) << name << " wrote outside its folders";
  auto db = store::open_database(home_.data());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(integrity_check(db.value()), "ok");
}

std::vector<std::string> command_names() { return commands::default_command_table().names(); }

INSTANTIATE_TEST_SUITE_P(AllCommands, HostileInput, ::testing::ValuesIn(command_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace cairn::testing
