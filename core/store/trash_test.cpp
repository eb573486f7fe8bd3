#include "core/store/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/memory_rows.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::MemoryRow;
using cairn::testing::TestStore;

// Project 1: chats "a" and "b" visible, "r" removed; 3 reviewed, 1 pinned, 2 proposed, 1
// discarded and 2 global ideas, none from the removed chat. Project 2 is empty.
class RemovalPreviews : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_project({.id = 1});
    db_.add_project({.id = 2});
    db_.add_chat("a", 1);
    db_.add_chat("b", 1);
    db_.add_chat("r", 1);
    db_.exec("UPDATE sessions SET hidden_at = '2024-02-01T00:00:00Z' WHERE id = 'r'");
    int n = 0;
    auto add = [&](const char* status, const char* scope, std::optional<std::string> chat) {
      db_.add_memory({.id = "m" + std::to_string(++n),
                      .status = status,
                      .scope = scope,
                      .project_id = 1,
                      .origin_session = std::move(chat)});
    };
    add("reviewed", "project", "a");
    add("reviewed", "topic", "a");
    add("reviewed", "project", std::nullopt);
    add("pinned", "project", "b");
    add("new", "project", "a");
    add("new", "project", std::nullopt);
    add("archived", "project", "a");
    add("reviewed", "global", "a");
    add("pinned", "global", std::nullopt);
  }
  TestStore db_;
};

TEST_F(RemovalPreviews, CountWhatLeavesAndWhatStays) {
  struct Case {
    const char* name;
    Result<RemovalPreview> preview;
    RemovalPreview expected;
  };
  Case cases[] = {
      {"project", preview_project_removal(db_.conn, 1), {2, 4, 2, 2}},
      {"empty project", preview_project_removal(db_.conn, 2), {0, 0, 0, 0}},
      {"missing project", preview_project_removal(db_.conn, 99), {0, 0, 0, 0}},
      {"chat", preview_chat_removal(db_.conn, "a"), {1, 2, 1, 1}},
      {"chat without ideas", preview_chat_removal(db_.conn, "r"), {1, 0, 0, 0}},
      {"missing chat", preview_chat_removal(db_.conn, "nope"), {1, 0, 0, 0}},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.preview.ok()) << c.name << ": " << c.preview.error().text();
    EXPECT_EQ(*c.preview, c.expected) << c.name;
  }
}

class DeleteIdea : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_project({.id = 4});
    db_.add_project({.id = 5});
    file_ = dir_.write("memory/kept.md", "---\nname: x\n---\nbody\n");
    std::filesystem::create_directories(dir_ / "memory/folder.md");
  }
  void add(MemoryRow row) { testing::insert_memory(db_.conn, row); }
  bool exists(const std::string& id) {
    return db_.count("SELECT COUNT(*) FROM memories WHERE id = '" + id + "'") == 1;
  }
  TestStore db_;
  testing::TempDir dir_;
  std::filesystem::path file_;
};

TEST_F(DeleteIdea, RefusesWhatIsNotAnUnprotectedDiscardedIdea) {
  const std::string only_discarded = "only a discarded idea can be deleted: discard it first";
  const std::string kept =
      "this idea comes from a Claude Code memory file that still exists: it stays discarded here";
  add({.id = "maccepted", .status = "reviewed"});
  add({.id = "mpinned", .status = "pinned"});
  add({.id = "mproposed", .status = "new"});
  add({.id = "maside", .project_id = 4, .status = "archived", .hidden_status = "reviewed"});
  add({.id = "mfiled", .status = "archived", .author = "import", .source_path = file_.string()});
  struct Case {
    const char* id;
    std::string error;
  };
  const Case cases[] = {
      {"mnothing", "memory mnothing not found"},
      {"maccepted", only_discarded},
      {"mpinned", only_discarded},
      {"mproposed", only_discarded},
      {"maside", only_discarded},
      {"mfiled", kept},
  };
  for (const Case& c : cases) {
    Status status = delete_discarded_idea(db_.conn, c.id);
    ASSERT_FALSE(status.ok()) << c.id;
    EXPECT_EQ(status.error().text(), c.error) << c.id;
  }
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM memories"), 5);
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(DeleteIdea, OnlyAnExistingRegularFileProtectsAnImportedIdea) {
  struct Case {
    const char* name;
    std::string author;
    std::optional<std::string> source_path;
    bool kept;
  };
  const Case cases[] = {
      {"imported, file there", "import", file_.string(), true},
      {"imported, file gone", "import", (dir_ / "memory/gone.md").string(), false},
      {"imported, a folder there", "import", (dir_ / "memory/folder.md").string(), false},
      {"imported, no path", "import", std::nullopt, false},
      {"imported, path through a file", "import", (file_ / "x").string(), false},
      {"by claude, file there", "claude", file_.string(), false},
      {"by the user, file there", "user", file_.string(), false},
  };
  for (const Case& c : cases) {
    Memory m;
    m.author = c.author;
    m.source_path = c.source_path;
    EXPECT_EQ(kept_by_memory_file(m), c.kept) << c.name;
  }
  std::filesystem::create_symlink(file_, dir_ / "memory/link.md");
  Memory linked;
  linked.author = "import";
  linked.source_path = (dir_ / "memory/link.md").string();
  EXPECT_TRUE(kept_by_memory_file(linked));
}

TEST_F(DeleteIdea, TakesTheVersionsAndSharesAlongAndLogsOnce) {
  add({.id = "mgone",
       .scope = "project",
       .project_id = 4,
       .status = "archived",
       .author = "import",
       .source_path = (dir_ / "memory/gone.md").string()});
  add({.id = "mother", .status = "archived"});
  db_.exec(
      "INSERT INTO memory_versions VALUES ('mgone', 1, 'n', 'd', 'b', 't', 'user');"
      "INSERT INTO memory_shares VALUES ('mgone', 5, 't');"
      "INSERT INTO memory_versions VALUES ('mother', 1, 'n', 'd', 'b', 't', 'user');");
  ASSERT_TRUE(delete_discarded_idea(db_.conn, "mgone").ok());
  EXPECT_FALSE(exists("mgone"));
  EXPECT_TRUE(exists("mother"));
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM memory_versions WHERE memory_id = 'mgone'"), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM memory_shares WHERE memory_id = 'mgone'"), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM memory_versions"), 1);
  EXPECT_EQ(db_.events(), std::vector<std::string>{"deleted|mgone|4|-|-"});
}

// The deletion used to stand even when its event could not be written, and the call answered an
// error for a change it had made.
TEST_F(DeleteIdea, KeepsTheIdeaWhenItsEventCannotBeWritten) {
  add({.id = "mstays", .status = "archived"});
  db_.exec(
      "CREATE TEMP TRIGGER no_events BEFORE INSERT ON events "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  Status status = delete_discarded_idea(db_.conn, "mstays");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "disk I/O error");
  EXPECT_TRUE(exists("mstays"));
}

}  // namespace
}  // namespace cairn::store
