/*
 * Tests for the memory store: new memory ids and how they are drawn, per-memory version numbers
 * with clock-driven timestamps, events that keep absent references as SQL NULL, reading one memory
 * with its project name, row-number lookup of memory states, and the storage-type checks made when
 * result rows are mapped. Fixture tests open a database in a temporary folder and take their time
 * from a fake clock, as the expected timestamps show. The MapMemoryRow and CollectMemories tests
 * use an in-memory connection and literal SELECTs. Rows are seeded through test-support helpers,
 * not through the store's own writers.
 */
#include "core/store/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <regex>

#include "core/util/clock.h"
#include "tests/support/memory_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::insert_project;
using cairn::testing::MemoryRow;

class MemoryStore : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends the test before its body runs, so no test works on an unopened
  // connection; the error text is read only when opening failed.
  void SetUp() override {
    auto opened = open_database(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    conn_ = std::move(*opened);
  }

  // 2026-01-02T12:00:00Z
  FakeClock clock_{std::chrono::system_clock::from_time_t(1767355200)};
  ScopedClock scoped_{clock_};
  cairn::testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the connection ends while its folder still
  // exists.
  DbConnection conn_;
};

// A random source that fills each draw with zeros and ends it with the next scripted 32-bit tail,
// so the memory id of each draw is known in advance.
class ScriptedRandom {
 public:
  // Each queued value becomes the last four bytes of one draw, consumed front to back.
  explicit ScriptedRandom(std::deque<uint32_t> tails) : tails_(std::move(tails)) {}
  RandomSource source() {
    // The lambda captures this, so the ScriptedRandom must outlive every use of the returned
    // source.
    return [this](uint8_t* out, size_t len) -> Status {
      // Counted before the checks, so a failed draw counts too.
      ++draws_;
      // An empty script, or a buffer too short for the tail, fails the draw instead of inventing
      // bytes.
      if (tails_.empty() || len < 4) return CoreError("script exhausted");
      std::memset(out, 0, len);
      const uint32_t tail = tails_.front();
      tails_.pop_front();
      // Big-endian: tail 0x01c0ffee writes 01 c0 ff ee into the last four bytes, and with the
      // zeros before them the id comes out as "m01c0ffee".
      for (int i = 0; i < 4; ++i) out[len - 4 + i] = static_cast<uint8_t>(tail >> (8 * (3 - i)));
      return {};
    };
  }
  int draws() const { return draws_; }

 private:
  std::deque<uint32_t> tails_;
  int draws_ = 0;
};

// Ten thousand draws from the default source, each of which must be "m" followed by exactly eight
// lowercase hex digits.
TEST_F(MemoryStore, NewIdsHaveTheMemoryIdForm) {
  const std::regex form("^m[0-9a-f]{8}$");
  for (int i = 0; i < 10000; ++i) {
    auto id = new_memory_id(conn_);
    ASSERT_TRUE(id.ok()) << id.error().text();
    ASSERT_TRUE(std::regex_match(*id, form)) << *id;
  }
}

// The first two scripted tails give ids that are already stored, so both must be rejected and a
// third drawn; three draws shows one draw per attempt.
TEST_F(MemoryStore, ATakenIdIsDrawnAgain) {
  insert_memory(conn_, MemoryRow{.id = "mdeadbeef"});
  insert_memory(conn_, MemoryRow{.id = "m0000000a"});
  ScriptedRandom random({0xdeadbeef, 0x0000000a, 0x01c0ffee});
  auto id = new_memory_id(conn_, random.source());
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, "m01c0ffee");
  EXPECT_EQ(random.draws(), 3);
}

// With an empty script the first draw fails, and its error text comes back unchanged rather than
// being retried.
TEST_F(MemoryStore, ARandomSourceFailureEndsTheDraw) {
  ScriptedRandom random({});
  auto id = new_memory_id(conn_, random.source());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().text(), "script exhausted");
}

// Versions count per memory: "ma" gets 1 and 2 while "mb" gets 1 in between, so the number does
// not follow the table's overall order.
TEST_F(MemoryStore, VersionsNumberPerMemory) {
  insert_memory(conn_, MemoryRow{.id = "ma"});
  insert_memory(conn_, MemoryRow{.id = "mb"});
  const Memory a1{.id = "ma", .name = "A one", .description = "first", .body = "body 1"};
  const Memory b1{.id = "mb", .name = "B one", .description = "", .body = "b"};
  const Memory a2{.id = "ma", .name = "A two", .description = "second", .body = "body 2"};
  ASSERT_TRUE(add_memory_version(conn_, a1, "user").ok());
  // The minute added here separates the timestamp of a1 from those of b1 and a2.
  clock_.advance(std::chrono::seconds(60));
  ASSERT_TRUE(add_memory_version(conn_, b1, "import").ok());
  ASSERT_TRUE(add_memory_version(conn_, a2, "claude-code").ok());

  struct Version {
    std::string memory_id;
    int64_t version;
    std::string name, description, body, changed_at, changed_by;
    // The defaulted comparison lets EXPECT_EQ compare whole rows at once.
    bool operator==(const Version&) const = default;
  };
  auto rows = conn_.query_all(
      "SELECT memory_id, version, name, description, body, changed_at, changed_by "
      "FROM memory_versions ORDER BY memory_id, version",
      [](const sql::Row& r) -> Result<Version> {
        Version v;
        CAIRN_TRY(v.memory_id, r.get_text(0));
        CAIRN_TRY(v.version, r.get_int(1));
        CAIRN_TRY(v.name, r.get_text(2));
        CAIRN_TRY(v.description, r.get_text(3));
        CAIRN_TRY(v.body, r.get_text(4));
        CAIRN_TRY(v.changed_at, r.get_text(5));
        CAIRN_TRY(v.changed_by, r.get_text(6));
        return v;
      });
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  // Both writes after the advance carry the later time; mb's single version is 1 even though it
  // was written between ma's two.
  const std::vector<Version> expected = {
      {"ma", 1, "A one", "first", "body 1", "2026-01-02T12:00:00Z", "user"},
      {"ma", 2, "A two", "second", "body 2", "2026-01-02T12:01:00Z", "claude-code"},
      {"mb", 1, "B one", "", "b", "2026-01-02T12:01:00Z", "import"},
  };
  EXPECT_EQ(*rows, expected);
}

// No memories row has this id, so inserting its version must fail on the constraint instead of
// creating an orphan version.
TEST_F(MemoryStore, AVersionOfAMissingMemoryIsRefusedByTheForeignKey) {
  Status status = add_memory_version(conn_, Memory{.id = "mnothere"}, "user");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(sql::primary_code(status.error()), SQLITE_CONSTRAINT);
}

TEST_F(MemoryStore, EventsStoreAbsentValuesAsNull) {
  ASSERT_TRUE(log_event(conn_, "edited", {.memory_id = "m1"}).ok());
  ASSERT_TRUE(
      log_event(conn_, "chat_removed", {.project_id = 7, .session_id = "s-1", .detail = "ideas=3"})
          .ok());
  ASSERT_TRUE(log_event(conn_, "shared", {.memory_id = "m2", .project_id = 9, .detail = ""}).ok());

  // Each column is rendered as its storage type, a colon and its value, so NULL reads "null:"
  // while empty text reads "text:" and the two can be told apart.
  auto rows = conn_.query_all(
      "SELECT id, at, kind, typeof(memory_id) || ':' || ifnull(memory_id, ''), "
      "typeof(project_id) || ':' || ifnull(project_id, ''), "
      "typeof(session_id) || ':' || ifnull(session_id, ''), "
      "typeof(detail) || ':' || ifnull(detail, '') FROM events ORDER BY id",
      [](const sql::Row& r) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        // Column 0, the event id, is skipped; the ORDER BY already uses it.
        for (int i = 1; i < 7; ++i) {
          CAIRN_TRY(std::string v, r.get_text(i));
          out.push_back(v);
        }
        return out;
      });
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  const std::vector<std::vector<std::string>> expected = {
      {"2026-01-02T12:00:00Z", "edited", "text:m1", "null:", "null:", "null:"},
      {"2026-01-02T12:00:00Z", "chat_removed", "null:", "integer:7", "text:s-1", "text:ideas=3"},
      // An empty detail that was given stays the empty text.
      {"2026-01-02T12:00:00Z", "shared", "text:m2", "integer:9", "null:", "text:"},
  };
  EXPECT_EQ(*rows, expected);
}

TEST_F(MemoryStore, GetMemoryReadsEveryField) {
  insert_project(conn_, 7, "seven");
  // A non-ASCII name and a body with a newline check that text round-trips byte for byte.
  const MemoryRow row{.id = "m1",
                      .name = "Name \u00e9",
                      .description = "Desc",
                      .body = "Body\nline",
                      .type = "feedback",
                      .scope = "topic",
                      .topic = "db",
                      .project_id = 7,
                      .status = "pinned",
                      .author = "claude",
                      .origin_session = "s-1",
                      .source_path = "C:/x/memory/a.md",
                      .created_at = "2026-01-01T10:00:00Z",
                      .updated_at = "2026-01-02T10:00:00Z",
                      .use_count = 42};
  insert_memory(conn_, row);
  auto found = get_memory(conn_, "m1");
  ASSERT_TRUE(found.ok()) << found.error().text();
  // project_name is not a column of the seeded memory row; it must come from project 7's row.
  const Memory expected{.id = "m1",
                        .name = "Name \u00e9",
                        .description = "Desc",
                        .body = "Body\nline",
                        .type = "feedback",
                        .scope = "topic",
                        .topic = "db",
                        .project_id = 7,
                        .project_name = "seven",
                        .status = "pinned",
                        .author = "claude",
                        .origin_session = "s-1",
                        .source_path = "C:/x/memory/a.md",
                        .created_at = "2026-01-01T10:00:00Z",
                        .updated_at = "2026-01-02T10:00:00Z",
                        .use_count = 42};
  EXPECT_EQ(found->value(), expected);
}

TEST_F(MemoryStore, MemoryStatesReadEveryMemoryByRowNumberDenseOrNot) {
  insert_memory(conn_, MemoryRow{.id = "m1", .scope = "global", .status = "pinned"});
  insert_memory(conn_, MemoryRow{.id = "m2", .scope = "topic", .status = "archived"});
  insert_memory(conn_, MemoryRow{.id = "m3", .scope = "project", .status = "new"});
  // A row number far past the others is kept outside the vector.
  ASSERT_TRUE(conn_.execute("UPDATE memories SET seq = 1099511627776 WHERE id = 'm3'").ok());
  // Reads the row number a memory received when it was inserted.
  auto seq = [&](const char* id) {
    return conn_
        .query_row(
            "SELECT seq FROM memories WHERE id = ?1",
            [](const sql::Row& r) { return r.get_int(0); }, id)
        .value();
  };
  auto states = read_memory_states(conn_);
  ASSERT_TRUE(states.ok()) << states.error().text();
  struct Case {
    int64_t seq;
    MemoryStatus status;
    MemoryScope scope;
  };
  for (const Case& c : {Case{seq("m1"), MemoryStatus::kPinned, MemoryScope::kGlobal},
                        Case{seq("m2"), MemoryStatus::kArchived, MemoryScope::kTopic},
                        Case{int64_t{1} << 40, MemoryStatus::kNew, MemoryScope::kProject}}) {
    const MemoryState* state = states->find(c.seq);
    ASSERT_NE(state, nullptr) << c.seq;
    EXPECT_EQ(state->status, c.status) << c.seq;
    EXPECT_EQ(state->scope, c.scope) << c.seq;
  }
  // Numbers that no row holds: zero, negative, one past m2 and one past the far row.
  for (int64_t absent : {int64_t{0}, seq("m2") + 1, int64_t{-1}, (int64_t{1} << 40) + 1}) {
    EXPECT_EQ(states->find(absent), nullptr) << absent;
  }
}

// Neither a hidden status nor the archived status keeps get_memory from finding a row; an unknown
// id is a successful empty result, not an error.
TEST_F(MemoryStore, GetMemoryFindsHiddenAndArchivedButNotUnknownIds) {
  insert_memory(conn_, MemoryRow{.id = "mhidden", .hidden_status = "reviewed"});
  insert_memory(conn_, MemoryRow{.id = "march", .status = "archived"});
  for (const char* id : {"mhidden", "march"}) {
    auto found = get_memory(conn_, id);
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_TRUE(found->has_value()) << id;
    EXPECT_EQ((*found)->id, id);
  }
  auto missing = get_memory(conn_, "mnothere");
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(MemoryStore, GetMemoryAfterItsProjectIsDeletedHasNoProject) {
  insert_project(conn_, 7, "seven");
  insert_memory(conn_, MemoryRow{.id = "m1", .scope = "project", .project_id = 7});
  // Deleting the project keeps the memory readable, with both project fields empty.
  ASSERT_TRUE(conn_.execute("DELETE FROM projects WHERE id = 7").ok());
  auto found = get_memory(conn_, "m1");
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->project_id, std::nullopt);
  EXPECT_EQ((*found)->project_name, std::nullopt);
}

// Rows made of literals stand in for the 16 columns, one wrong storage type at a time.
TEST(MapMemoryRow, ChecksTheStorageTypeOfEveryColumn) {
  auto conn = sql::Connection::open_memory();
  ASSERT_TRUE(conn.ok());
  // One acceptable literal per column, NULL where a column may be absent; column 15 is the integer
  // 0.
  const std::string good[16] = {"'m1'", "'n'",    "'d'",    "'b'",   "'user'", "'global'",
                                "NULL", "NULL",   "NULL",   "'new'", "'user'", "NULL",
                                "NULL", "'2026'", "'2026'", "0"};
  // Builds a SELECT of the 16 good literals with only `column` replaced by `value`; -1 replaces
  // none.
  auto select = [&](int column, const std::string& value) {
    std::string sql = "SELECT ";
    for (int i = 0; i < 16; ++i) {
      if (i) sql += ", ";
      sql += i == column ? value : good[i];
    }
    return sql;
  };
  auto map = [&](const std::string& sql) { return conn->query_row(sql, map_memory_row); };

  // The unchanged row must map, so each refusal below is caused by its one swapped column alone.
  auto plain = map(select(-1, ""));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain->id, "m1");
  EXPECT_EQ(plain->project_id, std::nullopt);

  struct Case {
    int column;
    const char* value;
  };
  // Each case gives one column the wrong storage type: NULL, integer or blob where text is
  // required, text or real where an integer is. Column 15 refuses even 1.0, so a whole-valued real
  // is not taken as an integer.
  const Case refused[] = {
      {0, "NULL"}, {1, "1"},     {2, "NULL"}, {3, "x'00'"}, {4, "NULL"},  {5, "2"},
      {6, "5"},    {7, "'7'"},   {8, "1.5"},  {9, "NULL"},  {10, "NULL"}, {11, "3"},
      {12, "4"},   {13, "NULL"}, {14, "1"},   {15, "'3'"},  {15, "NULL"}, {15, "1.0"},
  };
  for (const Case& c : refused) {
    auto mapped = map(select(c.column, c.value));
    ASSERT_FALSE(mapped.ok()) << "column " << c.column << " = " << c.value;
    EXPECT_EQ(sql::primary_code(mapped.error()), SQLITE_MISMATCH) << mapped.error().text();
  }
}

TEST(CollectMemories, StopsAtTheFirstRowThatDoesNotMap) {
  auto conn = sql::Connection::open_memory();
  ASSERT_TRUE(conn.ok());
  const std::string tail =
      ", 'n', 'd', 'b', 'user', 'global', NULL, NULL, NULL, 'new', 'user', "
      "NULL, NULL, 'c', 'u', 0";
  // The third row's NULL id cannot be mapped, so the whole collection fails instead of returning
  // the two good rows before it.
  auto stmt = conn->prepare("SELECT 'm1'" + tail + " UNION ALL SELECT 'm2'" + tail +
                            " UNION ALL SELECT NULL" + tail);
  ASSERT_TRUE(stmt.ok());
  auto all = collect_memories(*stmt);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(sql::primary_code(all.error()), SQLITE_MISMATCH);

  // Without the bad row both rows come back, in the order the statement yields them.
  auto two = conn->prepare("SELECT 'm1'" + tail + " UNION ALL SELECT 'm2'" + tail);
  ASSERT_TRUE(two.ok());
  auto listed = collect_memories(*two);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "m1");
  EXPECT_EQ((*listed)[1].id, "m2");
}

}  // namespace
}  // namespace cairn::store
