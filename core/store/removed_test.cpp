/*
 * Tests the removal functions against a TestStore seeded in SetUp, with a fake clock fixed so that
 * hidden_at values are predictable. Most tests compare snapshot maps taken around the calls, so
 * any stray change to status, hidden_status, updated_at, hidden_at or ideas_asked_at shows up as a
 * map difference. Events are compared as the formatted strings the store helper returns. The cases
 * cover repeated calls, the order of restores, missing targets, nesting inside the caller's
 * transaction, an event insert refused by a temporary trigger, the lookups and the preview counts.
 */
#include "core/store/removed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::TestStore;

// A parse failure is reported, and the default TimePoint is still returned.
TimePoint at(const char* text) {
  TimePoint t;
  EXPECT_TRUE(parse_utc(text, &t)) << text;
  return t;
}

// Project 1 holds chat "c" (with one idea in each state, and a global one), chat "d" with one
// accepted idea, and one accepted idea from no chat. Chat "lone" has no project.
class Removal : public ::testing::Test {
 protected:
  // Chat "c" starts with ideas_asked_at 2024-01-05, which the snapshots later show. Project 2 and
  // chat "lone" start with no memories.
  void SetUp() override {
    db_.add_project({.id = 1});
    db_.add_project({.id = 2});
    db_.add_chat("c", 1, "2024-01-05T00:00:00Z");
    db_.add_chat("d", 1);
    db_.add_chat("lone", std::nullopt);
    add("c-new", "new", "c");
    add("c-reviewed", "reviewed", "c");
    add("c-pinned", "pinned", "c");
    add("c-discarded", "archived", "c");
    db_.add_memory({.id = "c-global", .scope = "global", .project_id = 1, .origin_session = "c"});
    add("d-reviewed", "reviewed", "d");
    add("p-reviewed", "reviewed", std::nullopt);
  }

  // updated_at is fixed so that the snapshot proves removal and restore leave it untouched.
  void add(const std::string& id, const std::string& status, std::optional<std::string> chat) {
    db_.add_memory({.id = id,
                    .status = status,
                    .project_id = 1,
                    .origin_session = std::move(chat),
                    .updated_at = "2024-01-09T00:00:00Z"});
  }

  // Every memory's "status/hidden_status", and the removal marks of chats and projects.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    // Each memory maps to "status/hidden_status/updated_at", for example
    // "archived/new/2024-01-09T00:00:00Z", with "-" for a NULL hidden_status.
    auto memories = db_.conn.query_all(
        "SELECT id, status || '/' || COALESCE(hidden_status, '-') || '/' || updated_at "
        "FROM memories",
        [](const sql::Row& row) -> Result<std::pair<std::string, std::string>> {
          CAIRN_TRY(std::string id, row.get_text(0));
          CAIRN_TRY(std::string state, row.get_text(1));
          return std::pair(id, state);
        });
    EXPECT_TRUE(memories.ok());
    for (auto& [id, state] : *memories) out[id] = state;
    // Each chat maps to "<hidden_at> asked <ideas_asked_at>", with "-" for NULL.
    for (const char* chat : {"c", "d", "lone"}) {
      out[std::string("chat ") + chat] =
          hidden_at("sessions", chat) + " asked " +
          *db_.conn.query_row(
              "SELECT COALESCE(ideas_asked_at, '-') FROM "
              "sessions WHERE id = ?1",
              [](const sql::Row& r) { return r.get_text(0); }, std::string(chat));
    }
    for (int64_t project : {1, 2}) {
      out["project " + std::to_string(project)] = hidden_at("projects", project);
    }
    return out;
  }

  template <class K>
  std::string hidden_at(const char* table, const K& key) {
    auto value = db_.conn.query_row(
        fmt::format("SELECT COALESCE(hidden_at, '-') FROM {} WHERE id = ?1", table),
        [](const sql::Row& r) { return r.get_text(0); }, key);
    EXPECT_TRUE(value.ok());
    return *value;
  }

  TestStore db_;
  // clock_ is declared before scoped_ so that it is constructed first and outlives the guard that
  // refers to it; every hidden_at written while the guard lives reads 2024-02-01T10:00:00Z.
  FakeClock clock_{at("2024-02-01T10:00:00Z")};
  ScopedClock scoped_{clock_};
};

TEST_F(Removal, ChatRemovalArchivesItsOpenIdeasAndRestoreGivesThemBack) {
  auto before = snapshot();
  // ideas=3 counts c-new, c-reviewed and c-pinned. c-discarded is already archived and c-global is
  // global, so both stay as they were.
  ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
  EXPECT_EQ(db_.memory_state("c-new"), "archived/new");
  EXPECT_EQ(db_.memory_state("c-reviewed"), "archived/reviewed");
  EXPECT_EQ(db_.memory_state("c-pinned"), "archived/pinned");
  EXPECT_EQ(db_.memory_state("c-discarded"), "archived/-");
  EXPECT_EQ(db_.memory_state("c-global"), "reviewed/-");
  EXPECT_EQ(db_.memory_state("d-reviewed"), "reviewed/-");
  auto removed = snapshot();
  EXPECT_EQ(removed["chat c"], "2024-02-01T10:00:00Z asked -");
  EXPECT_EQ(removed["c-new"], "archived/new/2024-01-09T00:00:00Z");  // updated_at kept
  EXPECT_TRUE(*is_chat_hidden(db_.conn, "c"));

  ASSERT_TRUE(unhide_chat(db_.conn, "c").ok());
  auto restored = snapshot();
  // The removal cleared ideas_asked_at and the restore does not put it back, so the expected chat
  // entry changes from 2024-01-05 to "-".
  before["chat c"] = "- asked -";  // the request for ideas is not given back
  EXPECT_EQ(restored, before);
  EXPECT_FALSE(*is_chat_hidden(db_.conn, "c"));
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"chat_removed|-|1|c|ideas=3",
                                                    "chat_restored|-|1|c|ideas=3"}));
}

TEST_F(Removal, RepeatingARemovalOrRestoreChangesNothing) {
  ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
  ASSERT_TRUE(hide_project(db_.conn, 2).ok());
  auto removed = snapshot();
  // Advancing the clock shows that a second removal does not overwrite hidden_at.
  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
  ASSERT_TRUE(hide_project(db_.conn, 2).ok());
  EXPECT_EQ(snapshot(), removed);  // the first removal time stays
  // Chat "d" and project 1 were never hidden, so their hidden_at updates change no rows. The c-*
  // ideas of project 1 stay archived because chat "c" is still hidden, so no event is logged.
  ASSERT_TRUE(unhide_chat(db_.conn, "d").ok());
  ASSERT_TRUE(unhide_project(db_.conn, 1).ok());
  EXPECT_EQ(snapshot(), removed);
  // Project 2 has no ideas: its removal is logged once, with a count of 0.
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"chat_removed|-|1|c|ideas=3",
                                                    "project_removed|-|2|-|ideas=0"}));
}

TEST_F(Removal, ChatWithoutProjectLogsNoProject) {
  // An idea with no project, so the event's project field shows "-".
  db_.add_memory({.id = "lone-idea", .status = "new", .origin_session = "lone"});
  ASSERT_TRUE(hide_chat(db_.conn, "lone").ok());
  ASSERT_TRUE(unhide_chat(db_.conn, "lone").ok());
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"chat_removed|-|-|lone|ideas=1",
                                                    "chat_restored|-|-|lone|ideas=1"}));
}

TEST_F(Removal, ProjectRemovalTakesEveryOpenIdeaButLeavesChatsAlone) {
  ASSERT_TRUE(hide_project(db_.conn, 1).ok());
  auto removed = snapshot();
  for (const char* id : {"c-new", "c-reviewed", "c-pinned", "d-reviewed", "p-reviewed"}) {
    EXPECT_EQ(db_.memory_state(id).substr(0, 9), "archived/") << id;
  }
  EXPECT_EQ(db_.memory_state("c-global"), "reviewed/-");
  EXPECT_EQ(removed["chat c"], "- asked 2024-01-05T00:00:00Z");
  EXPECT_EQ(removed["project 1"], "2024-02-01T10:00:00Z");
  // ideas=5 counts c-new, c-reviewed, c-pinned, d-reviewed and p-reviewed. The chat rows keep
  // their NULL hidden_at and chat c keeps its ideas_asked_at.
  EXPECT_EQ(db_.events(), std::vector<std::string>{"project_removed|-|1|-|ideas=5"});
}

TEST_F(Removal, IdeasReturnOnlyWhenBothChatAndProjectAreBack) {
  auto before = snapshot();
  before["chat c"] = "- asked -";
  // Each iteration ends with everything restored, so the second order starts from the same rows.
  // The expected chat c entry is "-" because the first hide clears ideas_asked_at.
  for (bool chat_first : {true, false}) {
    SCOPED_TRACE(chat_first ? "chat restored first" : "project restored first");
    ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
    ASSERT_TRUE(hide_project(db_.conn, 1).ok());
    if (chat_first) {
      ASSERT_TRUE(unhide_chat(db_.conn, "c").ok());
    } else {
      // Restoring the project first brings back d-reviewed and p-reviewed, whose chats are not
      // hidden.
      ASSERT_TRUE(unhide_project(db_.conn, 1).ok());
      // The chat's other ideas are back; the ones from the removed chat wait for it.
      EXPECT_EQ(db_.memory_state("d-reviewed"), "reviewed/-");
      EXPECT_EQ(db_.memory_state("p-reviewed"), "reviewed/-");
    }
    // Still archived in both orders: the hidden project blocks them when the chat comes back
    // first, and the hidden chat blocks them when the project comes back first.
    EXPECT_EQ(db_.memory_state("c-new"), "archived/new");
    EXPECT_EQ(db_.memory_state("c-pinned"), "archived/pinned");
    if (chat_first) {
      ASSERT_TRUE(unhide_project(db_.conn, 1).ok());
    } else {
      ASSERT_TRUE(unhide_chat(db_.conn, "c").ok());
    }
    EXPECT_EQ(snapshot(), before);
  }
}

// The chat functions report through chat_project's own message, and the project functions through
// load_project_summary's no-rows error. No event is logged in either case.
TEST_F(Removal, MissingChatsAndProjectsAreReported) {
  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* message;
  };
  const Case cases[] = {
      {"hide chat", [&] { return hide_chat(db_.conn, "zz"); }, "chat zz not found"},
      {"unhide chat", [&] { return unhide_chat(db_.conn, "zz"); }, "chat zz not found"},
      {"hide project", [&] { return hide_project(db_.conn, 99); }, "Query returned no rows"},
      {"unhide project", [&] { return unhide_project(db_.conn, 99); }, "Query returned no rows"},
  };
  for (const Case& c : cases) {
    Status status = c.call();
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().text(), c.message) << c.name;
  }
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(Removal, NestsInsideTheCallersTransactionAndSavepoints) {
  auto before = snapshot();
  // Rolled back with the caller's transaction: no trace.
  ASSERT_TRUE(db_.conn.exec("BEGIN").ok());
  ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
  ASSERT_TRUE(hide_project(db_.conn, 1).ok());
  EXPECT_TRUE(db_.conn.in_transaction());
  EXPECT_EQ(db_.memory_state("c-new"), "archived/new");
  ASSERT_TRUE(db_.conn.exec("ROLLBACK").ok());
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(db_.events().empty());

  // Inside the caller's savepoint that is rolled back, while the outer transaction commits.
  ASSERT_TRUE(db_.conn.exec("BEGIN; SAVEPOINT item").ok());
  ASSERT_TRUE(hide_chat(db_.conn, "d").ok());
  ASSERT_TRUE(db_.conn.exec("ROLLBACK TO item; RELEASE item").ok());
  ASSERT_TRUE(hide_project(db_.conn, 2).ok());
  ASSERT_TRUE(db_.conn.exec("COMMIT").ok());
  EXPECT_EQ(db_.memory_state("d-reviewed"), "reviewed/-");
  EXPECT_EQ(db_.events(), std::vector<std::string>{"project_removed|-|2|-|ideas=0"});
}

TEST_F(Removal, AFailedEventUndoesTheWholeOperation) {
  struct Case {
    const char* kind;
    std::function<Status()> setup;
    std::function<Status()> call;
  };
  // Each restore case hides its target first, so the restore has rows to change and reaches
  // log_event; without that it would change nothing and the trigger would never fire.
  const Case cases[] = {
      {"chat_removed", [] { return Status(); }, [&] { return hide_chat(db_.conn, "c"); }},
      {"chat_restored", [&] { return hide_chat(db_.conn, "c"); },
       [&] { return unhide_chat(db_.conn, "c"); }},
      {"project_removed", [] { return Status(); }, [&] { return hide_project(db_.conn, 1); }},
      {"project_restored", [&] { return hide_project(db_.conn, 1); },
       [&] { return unhide_project(db_.conn, 1); }},
  };
  // The cases run one after the other on the same rows; each compares the state around its call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.setup().ok());
    // The temporary trigger refuses only this kind, so log_event fails after both UPDATEs have
    // run; the checks then show that those updates were undone.
    db_.exec(
        fmt::format("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.kind = '{}' BEGIN "
                    "SELECT RAISE(ABORT, 'event refused'); END",
                    c.kind));
    auto before = snapshot();
    size_t events_before = db_.events().size();
    // Each case runs once alone and once inside the caller's transaction and savepoint. After the
    // failure, the outer transaction must still be open and able to commit.
    for (bool nested : {false, true}) {
      if (nested) {
        ASSERT_TRUE(db_.conn.exec("BEGIN; SAVEPOINT outer_item").ok());
      }
      Status status = c.call();
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), "event refused");
      EXPECT_EQ(snapshot(), before);
      EXPECT_EQ(db_.events().size(), events_before);
      // The caller's own transaction is still open and usable.
      EXPECT_EQ(db_.conn.in_transaction(), nested);
      if (nested) {
        ASSERT_TRUE(db_.conn.exec("RELEASE outer_item; COMMIT").ok());
      }
    }
    // The trigger is dropped so that the next case's setup can log its own event.
    db_.exec("DROP TRIGGER refuse");
  }
}

TEST_F(Removal, ChatLookups) {
  // The transcript path lookup separates a NULL column (nullopt) from a missing chat (an error),
  // while is_chat_hidden answers false for the missing chat.
  db_.exec("UPDATE sessions SET transcript_path = '/t/c.jsonl' WHERE id = 'c'");
  EXPECT_EQ(*get_chat_transcript_path(db_.conn, "c"), "/t/c.jsonl");
  EXPECT_EQ(*get_chat_transcript_path(db_.conn, "d"), std::nullopt);
  auto missing = get_chat_transcript_path(db_.conn, "zz");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Query returned no rows");
  EXPECT_FALSE(*is_chat_hidden(db_.conn, "zz"));
}

// The counts traced: project 1 Accepted has c-reviewed, c-pinned, d-reviewed and p-reviewed (4).
// Project 1 Global has c-global and g-new (2), because g-gone is archived. Chat c Proposed has
// c-new and p2-new (2), since the owner column ignores the project.
TEST_F(Removal, PreviewCountsByOwnerAndCondition) {
  db_.add_memory({.id = "p2-new", .status = "new", .project_id = 2, .origin_session = "c"});
  db_.add_memory({.id = "g-new", .status = "new", .scope = "global", .project_id = 1});
  db_.add_memory({.id = "g-gone", .status = "archived", .scope = "global", .project_id = 1});
  struct Case {
    MemoryOwnerColumn column;
    std::variant<int64_t, std::string> value;
    PreviewCondition condition;
    int64_t count;
  };
  const Case cases[] = {
      {MemoryOwnerColumn::ProjectId, int64_t{1}, PreviewCondition::Accepted, 4},
      {MemoryOwnerColumn::ProjectId, int64_t{1}, PreviewCondition::Proposed, 1},
      {MemoryOwnerColumn::ProjectId, int64_t{1}, PreviewCondition::Global, 2},
      {MemoryOwnerColumn::ProjectId, int64_t{2}, PreviewCondition::Proposed, 1},
      {MemoryOwnerColumn::OriginSession, std::string("c"), PreviewCondition::Accepted, 2},
      {MemoryOwnerColumn::OriginSession, std::string("c"), PreviewCondition::Proposed, 2},
      {MemoryOwnerColumn::OriginSession, std::string("c"), PreviewCondition::Global, 1},
      {MemoryOwnerColumn::OriginSession, std::string("zz"), PreviewCondition::Accepted, 0},
      // A text that looks like SQL is only ever a bound value.
      {MemoryOwnerColumn::OriginSession, std::string("c' OR 1=1 --"), PreviewCondition::Accepted,
       0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto count = count_memories_matching(db_.conn, c.column, c.value, c.condition);
    ASSERT_TRUE(count.ok()) << i << ": " << count.error().text();
    EXPECT_EQ(*count, c.count) << "case " << i;
  }
}

}  // namespace
}  // namespace cairn::store
