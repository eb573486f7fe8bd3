// A command layer over a migrated database in a scratch folder, for command tests: rows go in
// through a connection of the test's own (plain SQL), calls go through Commands::invoke_sync, the
// same path the window and the bridge use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::testing {

class CommandFixture {
 public:
  explicit CommandFixture(commands::CommandTable table = commands::default_command_table()) {
    auto rows = store::open_database(dir.path());
    auto shared = store::open_database(dir.path());
    if (!rows.ok() || !shared.ok()) std::abort();
    db = std::move(rows).value();
    commands = std::make_unique<commands::Commands>(std::move(shared).value(), dir.path(), nullptr,
                                                    std::move(table));
  }

  commands::Answer call(std::string_view name, std::string_view args = "{}") {
    return commands->invoke_sync(name, args);
  }
  // The answer of a call that must succeed.
  std::string ok(std::string_view name, std::string_view args = "{}") {
    commands::Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.json;
    return a.json;
  }
  // The error text (as its JSON string) of a call that must fail.
  std::string error(std::string_view name, std::string_view args = "{}") {
    commands::Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << ": " << a.json;
    return a.json;
  }

  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto changed = db.execute(sql, args...);
    ASSERT_TRUE(changed.ok()) << sql << ": " << changed.error().text();
  }

  TempDir dir;
  store::DbConnection db;
  std::unique_ptr<commands::Commands> commands;
};

}  // namespace cairn::testing
