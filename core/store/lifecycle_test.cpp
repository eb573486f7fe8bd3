/*
 * Runs the memory lifecycle operations against a fresh test store holding projects 7 ("app") and 8
 * ("lib"), and checks whole rows, version rows, project topic lists and the event log after each
 * call. A fake clock fixes the time each write stamps, so expected rows end in kNow, while rows a
 * call left alone keep the updated_at they were inserted with. Failures are forced either with
 * inputs the validation refuses or with a temporary trigger that aborts inserts of one event kind.
 * Every failure test then checks that nothing of the call remains. The Update and Merge fixtures
 * add a write-back recorder and a starting set of three memories.
 */
#include "core/store/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/memory_rows.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::insert_project;
using cairn::testing::MemoryRow;

// The time the fake clock reports; every write under test stamps it into updated_at and
// created_at, so expected rows and events append it.
constexpr const char* kNow = "2026-01-02T12:00:00Z";

class Lifecycle : public ::testing::Test {
 protected:
  // Both projects exist before each test, so foreign keys to 7 and 8 hold, while project 99 in the
  // refusal cases exists nowhere and trips the foreign key.
  void SetUp() override {
    insert_project(conn(), 7, "app");
    insert_project(conn(), 8, "lib");
  }

  DbConnection& conn() { return store_.conn; }

  // Every column the operations write, for comparing whole rows: name|description|body|type|
  // scope|topic|project|status|hidden|author|updated_at, NULL as "-".
  std::string row(const std::string& id) {
    // Only the columns that may be NULL are wrapped in COALESCE, and they show as "-"; the helper
    // answers one string, so a single comparison covers every column an operation writes.
    auto text = conn().query_optional(
        "SELECT name || '|' || description || '|' || body || '|' || type || '|' || scope || '|' || "
        "COALESCE(topic, '-') || '|' || COALESCE(project_id, '-') || '|' || status || '|' || "
        "COALESCE(hidden_status, '-') || '|' || author || '|' || updated_at FROM memories WHERE "
        "id = ?1",
        [](const sql::Row& r) { return r.get_text(0); }, id);
    // EXPECT rather than ASSERT, so that a failed query marks the test but the helper still
    // returns a string for the caller's comparison.
    EXPECT_TRUE(text.ok()) << text.error().text();
    // "(none)" stands for both a failed query and an id with no row, so comparing a missing memory
    // reports a readable mismatch instead of crashing.
    return text.ok() && *text ? **text : "(none)";
  }

  // Version rows of a memory as "version|name|description|body|changed_by".
  std::vector<std::string> versions(const std::string& id) {
    // Ordered by version, so the list compares in order; a first text edit of a memory named "Old"
    // yields "1|Old|d| b |user", with the stored text untrimmed.
    auto rows = conn().query_all(
        "SELECT version || '|' || name || '|' || description || '|' || body || '|' || changed_by "
        "FROM memory_versions WHERE memory_id = ?1 ORDER BY version",
        [](const sql::Row& r) { return r.get_text(0); }, id);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::string>{};
  }

  // Sorted by topic, so expected topic lists must be written in alphabetical order.
  std::vector<std::string> topics(int64_t project_id) {
    auto rows = conn().query_all(
        "SELECT topic FROM project_topics WHERE project_id = ?1 ORDER BY topic",
        [](const sql::Row& r) { return r.get_text(0); }, project_id);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::string>{};
  }

  // Makes the next event of this kind fail, as a full disk or a broken database would.
  void refuse_events(const std::string& kind) {
    // The trigger is TEMP, so it exists only on this connection, and its RAISE message becomes the
    // error text "event refused". It stays in force for every later insert of that kind until it
    // is dropped, which is why the merge failure loop drops it after each case.
    store_.exec("CREATE TEMP TRIGGER refuse_" + kind +
                " BEFORE INSERT ON events WHEN new.kind = '" + kind +
                "' BEGIN SELECT RAISE(ABORT, 'event refused'); END");
  }

  // The operations read this fake clock rather than the system time while the ScopedClock below is
  // alive.
  FakeClock clock_{std::chrono::system_clock::from_time_t(1767355200)};  // kNow
  // Declared after clock_, so it is built after the clock it installs and destroyed before it.
  ScopedClock scoped_{clock_};
  cairn::testing::TestStore store_;
};

// ---- create_user_memory ----

TEST_F(Lifecycle, CreateFillsDefaultsTrimsTextsAndLogsCreated) {
  // One creation: the project passed, the edit, and the row expected without its trailing
  // updated_at.
  struct Case {
    const char* name;
    std::optional<int64_t> project;
    Edit edit;
    std::string expected_row;  // without updated_at
  };
  // The cases show the defaults and normalisation. Scope "global" still stores project 7. "Big
  // Data" becomes "big-data", and " Rust " becomes "rust" even under project scope. A blank topic
  // outside topic scope is stored as NULL, and every text is trimmed of Unicode white space,
  // including no-break and ideographic spaces.
  const Case cases[] = {
      {"nothing but a name",
       std::nullopt,
       {.name = "Tabs"},
       "Tabs|||user|global|-|-|reviewed|-|user"},
      {"a project and no scope", 7, {.name = "Tabs"}, "Tabs|||user|project|-|7|reviewed|-|user"},
      {"global with a project keeps the project",
       7,
       {.name = "Tabs", .scope = "global"},
       "Tabs|||user|global|-|7|reviewed|-|user"},
      {"topic words are normalised",
       7,
       {.name = "Tabs", .scope = "topic", .topic = "Big Data"},
       "Tabs|||user|topic|big-data|7|reviewed|-|user"},
      {"a topic with another scope is stored too",
       7,
       {.name = "Tabs", .scope = "project", .topic = " Rust "},
       "Tabs|||user|project|rust|7|reviewed|-|user"},
      {"a blank topic outside topic scope is none",
       std::nullopt,
       {.name = "Tabs", .topic = "  "},
       "Tabs|||user|global|-|-|reviewed|-|user"},
      {"texts are trimmed of Unicode white space",
       std::nullopt,
       {.name = "\n Tabs \t",
        .description = "\u00A0one line\u3000",
        .body = "\r\nthe fact\n\n",
        .type = "feedback"},
       "Tabs|one line|the fact|feedback|global|-|-|reviewed|-|user"},
  };
  // Memories pile up across cases with no reset, so the event count is taken before each call and
  // must grow by exactly one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t events_before = store_.count("SELECT COUNT(*) FROM events");
    auto created = create_user_memory(conn(), c.project, c.edit);
    ASSERT_TRUE(created.ok()) << created.error().text();
    EXPECT_EQ(row(created->id), c.expected_row + "|" + kNow);
    EXPECT_EQ(created->created_at, kNow);
    // The answered memory carries its project's name, looked up from the projects table: project 7
    // gives "app", no project gives none.
    EXPECT_EQ(created->project_name, c.project ? std::optional<std::string>("app") : std::nullopt);
    auto events = store_.events();
    ASSERT_EQ(events.size(), events_before + 1);
    // A created event names the new id and its project, or "-" without one, and carries the detail
    // "user".
    EXPECT_EQ(events.back(), "created|" + created->id + "|" +
                                 (c.project ? std::to_string(*c.project) : "-") + "|-|user");
  }
  // Creating never touches the project's topic list.
  EXPECT_TRUE(topics(7).empty());
}

// The cases pin down the order of checks: name present, name length, type and scope, a project for
// project or topic scope, a topic for topic scope, and only then the insert, where the foreign key
// can fail.
TEST_F(Lifecycle, CreateRefusesInTheOrderOfItsChecksAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<int64_t> project;
    Edit edit;
    std::string message;
  };
  // A 121-character name is one over the limit; on create there is no stored text whose length
  // could allow it.
  const Case cases[] = {
      {"no name wins over a bad type", 7, {.type = "idea"}, "name is required"},
      {"a blank name", 7, {.name = " \t "}, "name is required"},
      {"an over-long name has no previous text to lean on",
       7,
       {.name = std::string(121, 'n')},
       "name is too long (max 120 characters)"},
      {"a bad type wins over a missing project",
       std::nullopt,
       {.name = "x", .type = "Feedback", .scope = "project"},
       "invalid type or scope"},
      {"a bad scope", 7, {.name = "x", .scope = "everywhere"}, "invalid type or scope"},
      {"project scope without a project",
       std::nullopt,
       {.name = "x", .scope = "project"},
       "a project or topic memory needs a project"},
      {"topic scope without a project wins over a missing topic",
       std::nullopt,
       {.name = "x", .scope = "topic"},
       "a project or topic memory needs a project"},
      {"topic scope without a topic",
       7,
       {.name = "x", .scope = "topic"},
       "a topic memory needs a topic"},
      {"topic scope with a blank topic",
       7,
       {.name = "x", .scope = "topic", .topic = " \t"},
       "a topic memory needs a topic"},
      {"a project that does not exist", 99, {.name = "x"}, "FOREIGN KEY constraint failed"},
  };
  // There is no reset between cases, because each must refuse and so leaves nothing behind.
  for (const Case& c : cases) {
    auto created = create_user_memory(conn(), c.project, c.edit);
    ASSERT_FALSE(created.ok()) << c.name;
    EXPECT_EQ(created.error().text(), c.message) << c.name;
  }
  // After all ten refusals neither a memory row nor an event exists.
  EXPECT_EQ(store_.count("SELECT COUNT(*) FROM memories"), 0);
  EXPECT_TRUE(store_.events().empty());
}

// The type "nonsense" is invalid too, yet the credential refusal is answered, so the secret check
// runs ahead of the type and scope check.
TEST_F(Lifecycle, CreateRefusesACredentialWithTheValidationMessage) {
  auto created = create_user_memory(
      conn(), 7, {.name = "deploy", .body = "password = hunter2hunter2", .type = "nonsense"});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().text(),
            "Refused: the text looks like it contains a secret (credential assignment). Never "
            "store credentials; store where to find them instead (e.g. \"API key is in "
            "1Password, item X\").");
}

// The insert and its created event share the call's transaction, so refusing the event rolls back
// the memory row as well.
TEST_F(Lifecycle, CreateLeavesNoMemoryWithoutItsEvent) {
  refuse_events("created");
  auto created = create_user_memory(conn(), 7, {.name = "x"});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().text(), "event refused");
  EXPECT_EQ(store_.count("SELECT COUNT(*) FROM memories"), 0);
}

// ---- update_memory ----

class Update : public Lifecycle {
 protected:
  // Records every memory handed to the write-back.
  WriteBack recorder() {
    // Copies each memory handed over into written_back_, so tests can count the calls and compare
    // each copy with the answered memory.
    return [this](DbConnection&, const Memory& m) { written_back_.push_back(m); };
  }
  // Runs update_memory with the recorder as its write-back.
  Result<Memory> update(const std::string& id, const Edit& edit) {
    return update_memory(conn(), id, edit, recorder());
  }
  std::vector<Memory> written_back_;
};

TEST_F(Update, ChangesRowsVersionsTopicsAndEventsAsEdited) {
  struct Case {
    const char* name;
    MemoryRow before;
    Edit edit;
    std::string expected_row;  // without updated_at
    std::vector<std::string> expected_versions;
    std::string expected_detail;
    std::vector<std::string> expected_topics;  // of project 7
  };
  // The stored topic memory of project 7 shared by the first three cases.
  const MemoryRow topic_memory{.id = "m00000001",
                               .name = "Tabs",
                               .body = "use tabs",
                               .type = "project",
                               .scope = "topic",
                               .topic = "style",
                               .project_id = 7};
  // Scope global clears the topic even when the edit sends one. A scope change appears in the
  // edited event's detail as "scope old -> new", otherwise "-". A topic joins project 7's list
  // only when the memory belongs to it. Unlike create, project scope is accepted without a
  // project. Only "new" becomes accepted; an archived memory keeps its status and hidden_status. A
  // stored body of 9000 characters passes while the name is edited, so the length limit yields to
  // the stored text's length.
  const Case cases[] = {
      {"topic to global clears the topic without a version",
       topic_memory,
       {.scope = "global", .topic = "ignored"},
       "Tabs||use tabs|project|global|-|7|reviewed|-|user",
       {},
       "scope topic -> global",
       {}},
      {"the same scope logs no detail",
       topic_memory,
       {.scope = "topic"},
       "Tabs||use tabs|project|topic|style|7|reviewed|-|user",
       {},
       "-",
       {"style"}},
      {"a new topic is normalised and joins the project's list",
       topic_memory,
       {.topic = " Big Data"},
       "Tabs||use tabs|project|topic|big-data|7|reviewed|-|user",
       {},
       "-",
       {"big-data"}},
      {"a topic memory of no project adds no topic",
       {.id = "m00000002", .name = "Tabs", .scope = "topic", .topic = "style"},
       {.topic = "Other"},
       "Tabs|||user|topic|other|-|reviewed|-|user",
       {},
       "-",
       {}},
      {"project to topic takes the edit's topic",
       {.id = "m00000003", .name = "Tabs", .scope = "project", .project_id = 7},
       {.scope = "topic", .topic = "Go"},
       "Tabs|||user|topic|go|7|reviewed|-|user",
       {},
       "scope project -> topic",
       {"go"}},
      {"project scope stands without a project",
       {.id = "m00000004", .name = "Tabs"},
       {.scope = "project"},
       "Tabs|||user|project|-|-|reviewed|-|user",
       {},
       "scope global -> project",
       {}},
      {"a text change keeps the stored texts as a version and stores trimmed ones",
       {.id = "m00000005", .name = "Old", .description = "d", .body = " b "},
       {.name = " New ", .body = "body\n"},
       "New|d|body|user|global|-|-|reviewed|-|user",
       {"1|Old|d| b |user"},
       "-",
       {}},
      {"a proposal becomes accepted without a text change",
       {.id = "m00000006", .name = "Tabs", .status = "new"},
       {},
       "Tabs|||user|global|-|-|reviewed|-|user",
       {},
       "-",
       {}},
      {"a discarded memory stays discarded and keeps hidden_status",
       {.id = "m00000007", .name = "Tabs", .status = "archived", .hidden_status = "new"},
       {.type = "reference"},
       "Tabs|||reference|global|-|-|archived|new|user",
       {},
       "-",
       {}},
      {"an over-long stored body may be edited at its length",
       {.id = "m00000008", .name = "Tabs", .body = std::string(9000, 'b')},
       {.name = "Tabs!"},
       "Tabs!||" + std::string(9000, 'b') + "|user|global|-|-|reviewed|-|user",
       {"1|Tabs||" + std::string(9000, 'b') + "|user"},
       "-",
       {}},
  };
  // Memories and topics are cleared per case, but events are not, so only the last event is
  // checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memories; DELETE FROM project_topics");
    insert_memory(conn(), c.before);
    auto updated = update(c.before.id, c.edit);
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    EXPECT_EQ(row(c.before.id), c.expected_row + "|" + kNow);
    EXPECT_EQ(versions(c.before.id), c.expected_versions);
    EXPECT_EQ(topics(7), c.expected_topics);
    EXPECT_EQ(store_.events().back(),
              "edited|" + c.before.id + "|" +
                  (c.before.project_id ? std::to_string(*c.before.project_id) : "-") + "|-|" +
                  c.expected_detail);
    // The answered memory must equal a fresh read by get_memory, as the header promises.
    auto read_back = get_memory(conn(), c.before.id);
    ASSERT_TRUE(read_back.ok() && *read_back);
    EXPECT_EQ(*updated, **read_back);
  }
}

TEST_F(Update, RefusesBeforeWritingAnything) {
  insert_memory(conn(), {.id = "m00000001",
                         .name = "Tabs",
                         .scope = "topic",
                         .topic = "style",
                         .project_id = 7,
                         .status = "new"});
  struct Case {
    const char* name;
    std::string id;
    Edit edit;
    std::string message;
  };
  // An empty topic sent to a topic memory counts as a topic cleared and is refused; it does not
  // mean "leave the stored topic alone". A blank name is refused ahead of the bad type.
  const Case cases[] = {
      {"an unknown id", "m0000dead", {.name = "x"}, "memory m0000dead not found"},
      {"a blank name wins over a bad type",
       "m00000001",
       {.name = "", .type = "x"},
       "name is required"},
      {"a bad type", "m00000001", {.name = "New", .type = "notes"}, "invalid type or scope"},
      {"a bad scope", "m00000001", {.name = "New", .scope = "team"}, "invalid type or scope"},
      {"an empty topic on a topic memory with a stored topic",
       "m00000001",
       {.name = "New", .topic = ""},
       "a topic memory needs a topic"},
      {"a blank topic",
       "m00000001",
       {.name = "New", .topic = " \n"},
       "a topic memory needs a topic"},
  };
  for (const Case& c : cases) {
    auto updated = update(c.id, c.edit);
    ASSERT_FALSE(updated.ok()) << c.name;
    EXPECT_EQ(updated.error().text(), c.message) << c.name;
  }
  // The row still has its inserted status "new" and its original updated_at, so no refused edit
  // wrote anything.
  EXPECT_EQ(row("m00000001"), "Tabs|||user|topic|style|7|new|-|user|2026-01-01T00:00:00Z");
  EXPECT_TRUE(versions("m00000001").empty());
  EXPECT_TRUE(topics(7).empty());
  EXPECT_TRUE(store_.events().empty());
  EXPECT_TRUE(written_back_.empty());
}

TEST_F(Update, TopicMemoryWithoutAnyTopicNeedsOne) {
  // A row from another writer: topic scope with no topic stored.
  insert_memory(conn(), {.id = "m00000001", .name = "Tabs", .scope = "topic", .project_id = 7});
  auto updated = update("m00000001", {.name = "New"});
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().text(), "a topic memory needs a topic");
}

TEST_F(Update, AFailedEventLeavesNoVersionTopicOrChange) {
  insert_memory(conn(), {.id = "m00000001",
                         .name = "Tabs",
                         .scope = "topic",
                         .topic = "style",
                         .project_id = 7,
                         .status = "new",
                         .author = "import",
                         .source_path = "/x/memory/tabs.md"});
  // The edited event is refused, so the version row, the new topic "go" and the name change all
  // roll back, and the write-back, which runs after the event just before the commit, is never
  // called.
  refuse_events("edited");
  auto updated = update("m00000001", {.name = "New", .topic = "Go"});
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().text(), "event refused");
  EXPECT_EQ(row("m00000001"), "Tabs|||user|topic|style|7|new|-|import|2026-01-01T00:00:00Z");
  EXPECT_TRUE(versions("m00000001").empty());
  EXPECT_TRUE(topics(7).empty());
  EXPECT_TRUE(written_back_.empty());
}

TEST_F(Update, WritesBackOnlyWhenTheTextOrTheTypeChanged) {
  // Stored with type "project" and these texts, so each case's edit can be compared against them.
  const MemoryRow stored{.id = "m00000001",
                         .name = "Tabs",
                         .description = "style",
                         .body = "use tabs",
                         .type = "project",
                         .scope = "topic",
                         .topic = "style",
                         .project_id = 7,
                         .author = "import",
                         .source_path = "/x/memory/tabs.md"};
  struct Case {
    const char* name;
    Edit edit;
    bool written_back;
  };
  // Texts are compared as sent and not trimmed: "use tabs " differs from the stored "use tabs" and
  // triggers the write-back. Scope or topic changes alone do not, and neither does resending the
  // stored values.
  const Case cases[] = {
      {"the name", {.name = "Spaces"}, true},
      {"the description", {.description = "layout"}, true},
      {"the body", {.body = "use spaces"}, true},
      {"only the type", {.type = "feedback"}, true},
      {"white space only, compared untrimmed", {.body = "use tabs "}, true},
      {"only the scope", {.scope = "global"}, false},
      {"only the topic", {.topic = "layout"}, false},
      {"the same texts and type", {.name = "Tabs", .body = "use tabs", .type = "project"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same stored row, and the recorder is emptied, so exactly zero or
    // one call is expected.
    store_.exec("DELETE FROM memories");
    insert_memory(conn(), stored);
    written_back_.clear();
    auto updated = update(stored.id, c.edit);
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    ASSERT_EQ(written_back_.size(), c.written_back ? 1u : 0u);
    // The write-back gets the memory as stored after the edit.
    if (c.written_back) EXPECT_EQ(written_back_[0], *updated);
  }
}

// So a crash can never leave the edit committed and its file unwritten.
TEST_F(Update, TheWriteBackRunsInsideTheEditsUnitAndCommitsWithIt) {
  // The memory has no project, so the name edit passes every check and reaches the write-back.
  insert_memory(conn(), {.id = "m00000001", .name = "Tabs", .author = "import"});
  bool was_in_transaction = false;
  auto updated = update_memory(conn(), "m00000001", {.name = "Spaces"},
                               [&](DbConnection& c, const Memory&) {
                                 // Captured so the test can show the callback ran inside the
                                 // edit's open transaction.
                                 was_in_transaction = c.in_transaction();
                                 // This extra write commits together with the edit, as the count
                                 // below proves.
                                 EXPECT_TRUE(c.execute("UPDATE memories SET source_hash = "
                                                       "'written' WHERE id = 'm00000001'")
                                                 .ok());
                               });
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_TRUE(was_in_transaction);
  // The edit's transaction has ended by the time update_memory returns.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(store_.count("SELECT COUNT(*) FROM memories WHERE name = 'Spaces' AND "
                         "source_hash = 'written'"),
            1);
}

// ---- set_memory_status and approve_memory ----

TEST_F(Lifecycle, StatusChangesClearHiddenStatusAndLogTheirKind) {
  struct Case {
    const char* name;
    std::string from;
    std::string status;
    std::string kind;
  };
  // Pinning an already pinned memory still writes and logs, and the event kind is whatever the
  // caller passes, unrelated to the status.
  const Case cases[] = {
      {"pin", "reviewed", "pinned", "pinned"},    {"unpin", "pinned", "reviewed", "unpinned"},
      {"archive", "new", "archived", "archived"}, {"restore", "archived", "reviewed", "restored"},
      {"propose", "pinned", "new", "reproposed"}, {"pin twice", "pinned", "pinned", "pinned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memories");
    // hidden_status starts as "reviewed" so its clearing shows as "-" in the row.
    insert_memory(conn(), {.id = "m00000001",
                           .name = "Tabs",
                           .project_id = 8,
                           .status = c.from,
                           .hidden_status = "reviewed"});
    auto changed = set_memory_status(conn(), "m00000001", c.status, c.kind);
    ASSERT_TRUE(changed.ok()) << changed.error().text();
    EXPECT_EQ(changed->status, c.status);
    EXPECT_EQ(row("m00000001"),
              "Tabs|||user|global|-|8|" + c.status + "|-|user|" + std::string(kNow));
    // Status events carry the memory's project 8 and the detail "user".
    EXPECT_EQ(store_.events().back(), c.kind + "|m00000001|8|-|user");
  }
}

TEST_F(Lifecycle, StatusChangeFailuresLeaveTheMemoryAsItWas) {
  insert_memory(conn(),
                {.id = "m00000001", .name = "Tabs", .status = "new", .hidden_status = "reviewed"});
  auto unknown = set_memory_status(conn(), "m0000dead", "archived", "archived");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "memory m0000dead not found");

  // No validation of the status happens in code; the table's CHECK constraint refuses "deleted"
  // and its SQLite error passes through.
  auto bad_status = set_memory_status(conn(), "m00000001", "deleted", "archived");
  ASSERT_FALSE(bad_status.ok());
  EXPECT_NE(bad_status.error().text().find("CHECK constraint failed"), std::string::npos)
      << bad_status.error().text();

  // The status is written before the event is refused, and the rollback restores it.
  refuse_events("archived");
  auto no_event = set_memory_status(conn(), "m00000001", "archived", "archived");
  ASSERT_FALSE(no_event.ok());
  EXPECT_EQ(no_event.error().text(), "event refused");

  // memory_state gives status/hidden_status, so "new/reviewed" proves all three failures left the
  // row alone.
  EXPECT_EQ(store_.memory_state("m00000001"), "new/reviewed");
  EXPECT_TRUE(store_.events().empty());
}

// A reviewed memory is approved again, with a new stamp and an event; only pinned is answered
// unchanged.
TEST_F(Lifecycle, ApproveAcceptsEveryStatusButPinned) {
  struct Case {
    std::string from;
    std::string to;
    bool logged;
  };
  const Case cases[] = {
      {"new", "reviewed", true},
      {"reviewed", "reviewed", true},
      {"archived", "reviewed", true},
      {"pinned", "pinned", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Events are cleared per case so each case's event list is exact.
    store_.exec("DELETE FROM memories; DELETE FROM events");
    insert_memory(conn(), {.id = "m00000001", .name = "Tabs", .status = c.from});
    auto approved = approve_memory(conn(), "m00000001");
    ASSERT_TRUE(approved.ok()) << approved.error().text();
    EXPECT_EQ(approved->status, c.to);
    // A pinned memory keeps its inserted updated_at, showing approve wrote nothing for it.
    EXPECT_EQ(approved->updated_at, c.logged ? kNow : "2026-01-01T00:00:00Z");
    EXPECT_EQ(store_.events(), c.logged ? std::vector<std::string>{"approved|m00000001|-|-|user"}
                                        : std::vector<std::string>{});
  }
  auto unknown = approve_memory(conn(), "m0000dead");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "memory m0000dead not found");
}

// ---- merge_memories and promote_memory ----

class Merge : public Lifecycle {
 protected:
  // Keep is a new topic memory of project 7, mother001 is reviewed in project 7, and mother002 is
  // pinned in project 8 with hidden_status "reviewed".
  void SetUp() override {
    Lifecycle::SetUp();
    insert_memory(conn(), {.id = "mkeep0001",
                           .name = "Keep",
                           .scope = "topic",
                           .topic = "style",
                           .project_id = 7,
                           .status = "new"});
    insert_memory(conn(), {.id = "mother001", .name = "A", .project_id = 7});
    insert_memory(conn(), {.id = "mother002",
                           .name = "B",
                           .project_id = 8,
                           .status = "pinned",
                           .hidden_status = "reviewed"});
  }
  // The three memories' status/hidden_status pairs, always in the same order.
  std::string states() {
    return store_.memory_state("mkeep0001") + " " + store_.memory_state("mother001") + " " +
           store_.memory_state("mother002");
  }
};

TEST_F(Merge, ArchivesTheOthersInListOrderThenApprovesTheKeptOne) {
  // Keep appears among the others and is skipped without an event; the merged events follow the
  // list order, and each carries the archived memory's own project.
  auto merged = merge_memories(conn(), "mkeep0001", {"mother002", "mkeep0001", "mother001"});
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  EXPECT_EQ(merged->id, "mkeep0001");
  EXPECT_EQ(merged->status, "reviewed");
  // Archiving leaves hidden_status alone.
  EXPECT_EQ(states(), "reviewed/- archived/- archived/reviewed");
  EXPECT_EQ(store_.events(), (std::vector<std::string>{
                                 "merged|mother002|8|-|into mkeep0001",
                                 "merged|mother001|7|-|into mkeep0001",
                                 "approved|mkeep0001|7|-|user",
                             }));
}

TEST_F(Merge, WithNoOthersOnlyApproves) {
  // An empty list and a list naming only keep both come down to approving keep.
  for (const std::vector<std::string>& others :
       {std::vector<std::string>{}, std::vector<std::string>{"mkeep0001"}}) {
    store_.exec("DELETE FROM events");
    auto merged = merge_memories(conn(), "mkeep0001", others);
    ASSERT_TRUE(merged.ok()) << merged.error().text();
    EXPECT_EQ(states(), "reviewed/- reviewed/- pinned/reviewed");
    EXPECT_EQ(store_.events(), std::vector<std::string>{"approved|mkeep0001|7|-|user"});
  }
}

TEST_F(Merge, AnIdListedTwiceIsArchivedAndLoggedTwice) {
  // Duplicates are not removed: the second archive of the same memory writes again and logs a
  // second event.
  auto merged = merge_memories(conn(), "mkeep0001", {"mother001", "mother001"});
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  EXPECT_EQ(store_.events(), (std::vector<std::string>{
                                 "merged|mother001|7|-|into mkeep0001",
                                 "merged|mother001|7|-|into mkeep0001",
                                 "approved|mkeep0001|7|-|user",
                             }));
}

TEST_F(Merge, AnyFailureChangesNothing) {
  struct Case {
    const char* name;
    std::string keep;
    std::vector<std::string> others;
    const char* refused_event;  // nullptr: none
    std::string message;
  };
  // A missing other comes after mother001 was already archived, and the rollback undoes that
  // archive. A failing approval comes after all archiving is done.
  const Case cases[] = {
      {"a missing kept memory", "m0000dead", {"mother001"}, nullptr, "memory m0000dead not found"},
      {"a missing other after one was archived",
       "mkeep0001",
       {"mother001", "m0000dead"},
       nullptr,
       "memory m0000dead not found"},
      {"a failing merged event",
       "mkeep0001",
       {"mother001", "mother002"},
       "merged",
       "event refused"},
      {"a failing approval after the archiving",
       "mkeep0001",
       {"mother001"},
       "approved",
       "event refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share state, which works because none of them may change anything.
    if (c.refused_event) refuse_events(c.refused_event);
    auto merged = merge_memories(conn(), c.keep, c.others);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().text(), c.message);
    EXPECT_EQ(states(), "new/- reviewed/- pinned/reviewed");
    EXPECT_TRUE(store_.events().empty());
    // Dropped after each case so the next case's trigger is the only one active.
    if (c.refused_event) store_.exec(std::string("DROP TRIGGER refuse_") + c.refused_event);
  }
}

TEST_F(Merge, PromoteEditsThenMergesThenApproves) {
  auto promoted = promote_memory(conn(), "mkeep0001", {"mother001", "mother002"});
  ASSERT_TRUE(promoted.ok()) << promoted.error().text();
  // Keep ends global with its topic cleared and becomes reviewed through the approval; no version
  // is kept, since its texts did not change.
  EXPECT_EQ(row("mkeep0001"), std::string("Keep|||user|global|-|7|reviewed|-|user|") + kNow);
  EXPECT_TRUE(versions("mkeep0001").empty());
  // The scope edit is logged first, then the merges in list order, then the approval.
  EXPECT_EQ(store_.events(), (std::vector<std::string>{
                                 "edited|mkeep0001|7|-|scope topic -> global",
                                 "merged|mother001|7|-|into mkeep0001",
                                 "merged|mother002|8|-|into mkeep0001",
                                 "approved|mkeep0001|7|-|user",
                             }));
}

TEST_F(Merge, MakingAPinnedGlobalMemoryGlobalOnlyLogsTheEdit) {
  // Every row becomes global and pinned, so the edit changes no scope and logs detail "-", and
  // approval leaves the pinned keep unchanged and unlogged.
  store_.exec("UPDATE memories SET scope = 'global', topic = NULL, status = 'pinned'");
  auto promoted = promote_memory(conn(), "mkeep0001", {});
  ASSERT_TRUE(promoted.ok()) << promoted.error().text();
  EXPECT_EQ(promoted->status, "pinned");
  EXPECT_EQ(store_.events(), std::vector<std::string>{"edited|mkeep0001|7|-|-"});
}

TEST_F(Merge, PromoteKeepsNoScopeChangeWhenTheMergeFails) {
  // The merge fails after the scope edit, and both roll back together, so keep stays a topic
  // memory with its inserted updated_at.
  auto promoted = promote_memory(conn(), "mkeep0001", {"mother001", "m0000dead"});
  ASSERT_FALSE(promoted.ok());
  EXPECT_EQ(promoted.error().text(), "memory m0000dead not found");
  EXPECT_EQ(row("mkeep0001"), "Keep|||user|topic|style|7|new|-|user|2026-01-01T00:00:00Z");
  EXPECT_EQ(states(), "new/- reviewed/- pinned/reviewed");
  EXPECT_TRUE(store_.events().empty());

  auto unknown = promote_memory(conn(), "m0000dead", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "memory m0000dead not found");
}

TEST_F(Merge, RunsAsASavepointInsideACallersTransaction) {
  // The caller's own transaction, inside which each merge must run as a savepoint.
  store_.exec("BEGIN");
  auto failed = merge_memories(conn(), "mkeep0001", {"mother001", "m0000dead"});
  ASSERT_FALSE(failed.ok());
  // The failed merge rolls back only its savepoint and leaves the caller's transaction open.
  EXPECT_TRUE(conn().in_transaction());
  auto merged = merge_memories(conn(), "mkeep0001", {"mother001"});
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  store_.exec("COMMIT");
  EXPECT_EQ(states(), "reviewed/- archived/- pinned/reviewed");
  // Only the second merge's two events, merged and approved, survive the commit.
  EXPECT_EQ(store_.events().size(), 2u);
}

}  // namespace
}  // namespace cairn::store
