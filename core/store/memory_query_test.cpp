/*
 * Tests query_memory_list, fts_query_terms and sort_newest_first against a database opened in a
 * fresh temporary directory for each test. Most tests fill the table through the MemoryRow
 * helpers, then compare the returned ids, in order, with an expected list, so one table of cases
 * checks filtering, ordering and limits together. BoundValues hooks SQLite's statement trace to
 * recover the values bound to the memory query, which shows that filter text reaches SQLite only
 * as bound parameters and that the parameter numbers have no gaps.
 */
#include "core/store/memory_query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::insert_project;
using cairn::testing::MemoryRow;
using Ids = std::vector<std::string>;

// Keeps the result order, so each expected list checks the ordering as well as membership.
Ids ids_of(const std::vector<Memory>& memories) {
  Ids ids;
  for (const Memory& m : memories) ids.push_back(m.id);
  return ids;
}

class MemoryQuery : public ::testing::Test {
 protected:
  // The ASSERT ends the test before conn_ is used when opening fails; each test gets its own empty
  // database in dir_.
  void SetUp() override {
    auto opened = open_database(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    conn_ = std::move(*opened);
  }

  // Eight memories over projects 7 and 8: every status, two hidden ones, and updated_at all apart.
  void add_fixture() {
    // Projects 7 and 8 exist so the LEFT JOIN in the query finds a name for them; m4 has no
    // project and gets none.
    insert_project(conn_, 7, "seven");
    insert_project(conn_, 8, "eight");
    const MemoryRow rows[] = {
        {.id = "m1",
         .type = "user",
         .scope = "project",
         .project_id = 7,
         .status = "reviewed",
         .updated_at = "2026-01-05T00:00:00Z"},
        {.id = "m2",
         .type = "feedback",
         .scope = "global",
         .project_id = 8,
         .status = "pinned",
         .updated_at = "2026-01-01T00:00:00Z"},
        {.id = "m3",
         .type = "project",
         .scope = "project",
         .project_id = 7,
         .status = "archived",
         .updated_at = "2026-01-09T00:00:00Z"},
        {.id = "m4",
         .type = "reference",
         .scope = "global",
         .status = "new",
         .updated_at = "2026-01-07T00:00:00Z"},
        {.id = "m5",
         .type = "user",
         .scope = "topic",
         .topic = "db",
         .project_id = 7,
         .status = "reviewed",
         .updated_at = "2026-01-03T00:00:00Z",
         .hidden_status = "reviewed"},
        {.id = "m6",
         .type = "user",
         .scope = "project",
         .project_id = 7,
         .status = "pinned",
         .updated_at = "2026-01-02T00:00:00Z"},
        {.id = "m7",
         .type = "user",
         .scope = "global",
         .project_id = 8,
         .status = "archived",
         .updated_at = "2026-01-08T00:00:00Z",
         .hidden_status = "archived"},
        {.id = "m8",
         .type = "feedback",
         .scope = "project",
         .project_id = 8,
         .status = "new",
         .updated_at = "2026-01-06T00:00:00Z"},
    };
    for (const MemoryRow& row : rows) insert_memory(conn_, row);
  }

  // EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning void; the
  // "<error>" id makes a failed query differ from every expected list, including the empty one.
  Ids list(const MemoryFilter& filter) {
    auto listed = query_memory_list(conn_, filter);
    EXPECT_TRUE(listed.ok()) << listed.error().text();
    return listed.ok() ? ids_of(*listed) : Ids{"<error>"};
  }

  // Declared before conn_, so the directory is made first and removed only after the connection is
  // destroyed.
  cairn::testing::TempDir dir_;
  DbConnection conn_;
};

TEST_F(MemoryQuery, ListHonoursEveryFilterField) {
  add_fixture();
  struct Case {
    const char* name;
    MemoryFilter filter;
    Ids expected;
  };
  // Tracing the empty filter: m3 is archived and m5 and m7 are hidden, leaving m6 and m2 (pinned,
  // m6 updated 01-02 after m2's 01-01) ahead of m4 (01-07), m8 (01-06) and m1 (01-05).
  const Case cases[] = {
      {"empty filter: not archived, not hidden, pinned first", {}, {"m6", "m2", "m4", "m8", "m1"}},
      {"active is the default", {.status = "active"}, {"m6", "m2", "m4", "m8", "m1"}},
      {"all with project 7", {.project_id = 7, .status = "all"}, {"m6", "m3", "m1"}},
      {"project 7 by default leaves archived out", {.project_id = 7}, {"m6", "m1"}},
      {"status compares case-sensitively", {.status = "Active"}, {}},
      {"archived lists discarded memories that are not hidden", {.status = "archived"}, {"m3"}},
      {"an exact status", {.status = "new"}, {"m4", "m8"}},
      {"scope", {.scope = "global"}, {"m2", "m4"}},
      {"type", {.type = "feedback"}, {"m2", "m8"}},
      {"scope and type together",
       {.scope = "project", .status = "all", .type = "user"},
       {"m6", "m1"}},
      {"a project without memories", {.project_id = 99}, {}},
      {"an unknown type", {.type = "Feedback"}, {}},
      {"limit", {.limit = 2}, {"m6", "m2"}},
      {"limit 0", {.limit = 0}, {}},
      {"a query without terms lists", {.query = "a . ! b -- \"*"}, {"m6", "m2", "m4", "m8", "m1"}},
      {"hidden memories never appear, even with all",
       {.status = "all"},
       {"m6", "m2", "m3", "m4", "m8", "m1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.filter), c.expected) << c.name;
}

// The 5003 inserts run in one transaction and commit together; limits of 100000 and 5001 are both
// cut to 5000, 4999 passes as given, and no limit means 500.
TEST_F(MemoryQuery, ListCapsTheLimitAt5000AndDefaultsTo500) {
  auto tx = sql::Transaction::begin(conn_);
  ASSERT_TRUE(tx.ok());
  for (int i = 0; i < 5003; ++i) {
    insert_memory(conn_, MemoryRow{.id = fmt::format("m{:05}", i)});
  }
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(list({.limit = 100000}).size(), 5000u);
  EXPECT_EQ(list({.limit = 5001}).size(), 5000u);
  EXPECT_EQ(list({.limit = 4999}).size(), 4999u);
  EXPECT_EQ(list({}).size(), 500u);
}

TEST_F(MemoryQuery, ListKeepsEqualTimesInTableOrderBeforeTheLimit) {
  // The list is ordered on its keys alone and its rows read afterwards; equal times must still come
  // in table order and the limit must cut that order, with or without the project index.
  insert_project(conn_, 7, "seven");
  const std::string tie = "2026-01-01T00:00:00Z";
  // Expected order: mp first as the only pinned row despite its old date, mz next with the newest
  // time, then the four rows sharing tie in insertion order; with project 7, ma drops out and the
  // rest keep that order.
  const MemoryRow rows[] = {
      {.id = "mc", .project_id = 7, .status = "reviewed", .updated_at = tie},
      {.id = "ma", .status = "reviewed", .updated_at = tie},
      {.id = "mz", .project_id = 7, .status = "reviewed", .updated_at = "2026-02-01T00:00:00Z"},
      {.id = "md", .project_id = 7, .status = "new", .updated_at = tie},
      {.id = "mp", .project_id = 7, .status = "pinned", .updated_at = "2025-01-01T00:00:00Z"},
      {.id = "mb", .project_id = 7, .status = "reviewed", .updated_at = tie},
  };
  for (const MemoryRow& row : rows) insert_memory(conn_, row);
  struct Case {
    const char* name;
    MemoryFilter filter;
    Ids expected;
  };
  const Case cases[] = {
      {"every row", {}, {"mp", "mz", "mc", "ma", "md", "mb"}},
      {"cut inside the equal times", {.limit = 4}, {"mp", "mz", "mc", "ma"}},
      {"through the project index", {.project_id = 7}, {"mp", "mz", "mc", "md", "mb"}},
      {"the index and a cut", {.project_id = 7, .limit = 3}, {"mp", "mz", "mc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.filter), c.expected) << c.name;
}

TEST_F(MemoryQuery, ListMapsProjectNames) {
  add_fixture();
  // With status "all", project 8 holds only m2 and m8 (m7 is hidden); the name "eight" comes from
  // the LEFT JOIN on projects.
  auto listed = query_memory_list(conn_, {.project_id = 8, .status = "all"});
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(ids_of(*listed), (Ids{"m2", "m8"}));
  EXPECT_EQ((*listed)[0].project_name, "eight");
}

// The values bound to the memory query, by parameter number. Laying the statement's own text over
// the same text with the values filled in shows each value as SQLite holds it: an integer as
// digits, a text as a quoted literal.
class BoundValues {
 public:
  // SQLITE_TRACE_STMT calls on_statement as each statement starts running; the destructor
  // unregisters it so SQLite never calls back into a destroyed object.
  explicit BoundValues(DbConnection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, &BoundValues::on_statement, this);
  }
  ~BoundValues() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  // One map per run of the memory query (parameter number -> value).
  const std::vector<std::map<int, std::string>>& runs() const { return runs_; }

 private:
  // sqlite3_sql gives the text with its ?N placeholders, sqlite3_expanded_sql the same text with
  // the bound values written in; the expanded text must be released with sqlite3_free.
  static int on_statement(unsigned, void* self, void* stmt_ptr, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(stmt_ptr);
    const std::string raw = sqlite3_sql(stmt);
    // FTS5 runs statements of its own on the connection (its config, data_version): only the
    // memory query itself counts.
    if (raw.rfind("SELECT m.id,", 0) != 0) return 0;
    // A null expansion becomes an empty text, which read_values then reports as a departure rather
    // than silently reading no values.
    char* expanded = sqlite3_expanded_sql(stmt);
    const std::string filled = expanded ? expanded : "";
    sqlite3_free(expanded);
    static_cast<BoundValues*>(self)->runs_.push_back(read_values(raw, filled));
    return 0;
  }

  // Walks both texts in step: equal characters advance both, and at a '?' it reads the parameter
  // number from the raw text and the value from the filled text. For raw "status = ?1 AND p = ?2"
  // and filled "status = 'new' AND p = 7" it returns {1: "'new'", 2: "7"}.
  static std::map<int, std::string> read_values(std::string_view raw, std::string_view filled) {
    std::map<int, std::string> values;
    size_t i = 0, j = 0;
    while (i < raw.size()) {
      if (raw[i] != '?') {
        if (j >= filled.size() || raw[i] != filled[j]) {
          ADD_FAILURE() << "the filled-in text departs at " << i << ": " << filled;
          return {};
        }
        ++i, ++j;
        continue;
      }
      int number = 0;
      for (++i; i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i])); ++i) {
        number = number * 10 + (raw[i] - '0');
      }
      const size_t start = j;
      // A text value is a quoted literal in which a doubled quote is an escaped quote and does not
      // end it, so 'x'' OR 1=1 --' is read whole.
      if (j < filled.size() && filled[j] == '\'') {
        for (++j; j < filled.size(); ++j) {
          if (filled[j] != '\'') continue;
          if (j + 1 < filled.size() && filled[j + 1] == '\'') {
            ++j;
            continue;
          }
          ++j;
          break;
        }
      } else {
        // Any other value is read as a run of letters, digits, '-' and '.', which covers negative
        // and decimal numbers.
        while (j < filled.size() && (std::isalnum(static_cast<unsigned char>(filled[j])) ||
                                     filled[j] == '-' || filled[j] == '.')) {
          ++j;
        }
      }
      values[number] = std::string(filled.substr(start, j - start));
    }
    return values;
  }

  DbConnection& conn_;
  std::vector<std::map<int, std::string>> runs_;
};

// query_memory_list adds its conditions in a fixed order: hidden_status (no parameter), status,
// project, scope, type, then the FTS match, so the values come out in that order. The limit is
// formatted into the text, so 40 never appears among the values, and "A" is dropped from "A name"
// as a one-letter word.
TEST_F(MemoryQuery, ConditionsAndParametersFollowTheFilterOrder) {
  add_fixture();
  struct Case {
    const char* name;
    MemoryFilter filter;
    std::vector<std::string> values;  // ?1, ?2, ... as SQLite holds them
    Ids rows;
  };
  const Case cases[] = {
      {"all with project 7", {.project_id = 7, .status = "all"}, {"7"}, {"m6", "m3", "m1"}},
      {"default status with project 7",
       {.project_id = 7},
       {"'archived'", "7"},
       {"m6", "m1"}},
      {"every field with a query",
       {.project_id = 7,
        .scope = "project",
        .status = "reviewed",
        .type = "user",
        .query = "A name",
        .limit = 40},
       {"'reviewed'", "7", "'project'", "'user'", "'\"name\"*'"},
       {"m1"}},
      {"outside text stays a bound value",
       {.scope = "x' OR 1=1 --"},
       {"'archived'", "'x'' OR 1=1 --'"},
       {}},
      {"an exact status and a type", {.status = "new", .type = "feedback"}, {"'new'", "'feedback'"}, {"m8"}},
  };
  for (const Case& c : cases) {
    // Made inside the loop so each case records only its own runs and the trace is removed before
    // the next case starts.
    BoundValues bound(conn_);
    EXPECT_EQ(list(c.filter), c.rows) << c.name;
    // Only the memory query's text begins "SELECT m.id,", so exactly one run means the statements
    // FTS5 runs by itself were left out.
    ASSERT_EQ(bound.runs().size(), 1u) << c.name;
    std::vector<std::string> values;
    int expected_number = 0;
    for (const auto& [number, value] : bound.runs()[0]) {
      EXPECT_EQ(number, ++expected_number) << c.name << ": parameters are numbered without a gap";
      values.push_back(value);
    }
    EXPECT_EQ(values, c.values) << c.name;
  }
}

// Every row holds the same set of words and only the field holding "kubernetes" moves, so the
// order follows the bm25 weights 6, 3 and 1; mnone lacks the word and is not returned.
TEST_F(MemoryQuery, SearchRanksNameAboveDescriptionAboveBody) {
  // Same words in every field, so only the column weights tell the three apart.
  insert_memory(conn_, MemoryRow{.id = "mbody",
                                 .name = "alpha beta",
                                 .description = "gamma delta",
                                 .body = "kubernetes epsilon"});
  insert_memory(conn_, MemoryRow{.id = "mname",
                                 .name = "kubernetes beta",
                                 .description = "gamma delta",
                                 .body = "alpha epsilon"});
  insert_memory(conn_, MemoryRow{.id = "mdesc",
                                 .name = "alpha beta",
                                 .description = "kubernetes delta",
                                 .body = "gamma epsilon"});
  insert_memory(
      conn_,
      MemoryRow{.id = "mnone", .name = "alpha beta", .description = "gamma", .body = "delta"});
  EXPECT_EQ(list({.query = "Kubernetes"}), (Ids{"mname", "mdesc", "mbody"}));
  // Each term matches as a prefix.
  EXPECT_EQ(list({.query = "kube"}), (Ids{"mname", "mdesc", "mbody"}));
}

TEST_F(MemoryQuery, SearchKeepsTheStatusAndHiddenRules) {
  add_fixture();
  // Every body now matches; the default status leaves out archived m3 and hidden m5 and m7 (5
  // rows), "all" adds only m3 (6), because hidden rows stay out whatever the status.
  ASSERT_TRUE(conn_.execute("UPDATE memories SET body = 'postgres tuning'").ok());
  EXPECT_EQ(list({.query = "postgres", .limit = 100}).size(), 5u);
  EXPECT_EQ(list({.status = "all", .query = "postgres"}).size(), 6u);
  EXPECT_EQ(list({.status = "archived", .query = "postgres"}), (Ids{"m3"}));
  EXPECT_EQ(list({.query = "postgres", .limit = 0}), Ids{});
  EXPECT_EQ(list({.query = "mysql"}), Ids{});
}

TEST_F(MemoryQuery, SearchTextCannotBreakTheQuerySyntax) {
  insert_memory(conn_, MemoryRow{.id = "m1", .name = "near the column"});
  // Each query contains "near" as a word of two or more letters and the terms are joined with OR,
  // so m1 matches once the operators and punctuation are split away.
  const char* queries[] = {"\"near",   "NEAR(near column",    "name:near",    "near*)",
                           "^near OR", "near AND NOT column", "{name}: near", "near + column -x"};
  for (const char* q : queries) {
    auto listed = query_memory_list(conn_, {.query = q});
    ASSERT_TRUE(listed.ok()) << q << ": " << listed.error().text();
    EXPECT_EQ(ids_of(*listed), (Ids{"m1"})) << q;
  }
}

TEST(FtsQueryTerms, SplitsDropsCapsAndLowerCases) {
  std::string thirty;
  // Builds "w1 x w2 x ..."; each one-letter "x" is skipped without counting, so the 24 kept terms
  // are w1 to w24.
  for (int i = 1; i <= 30; ++i) thirty += fmt::format("w{} x ", i);
  std::vector<std::string> first24;
  for (int i = 1; i <= 24; ++i) first24.push_back(fmt::format("\"w{}\"*", i));

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"hyphenated accented pair and a word",
       "Caf\u00e9-Cr\u00e8me Recipes",
       {"\"caf\u00e9\"*", "\"cr\u00e8me\"*", "\"recipes\"*"}},
      {"one-letter words and punctuation only", "a b . ! ? - I", {}},
      {"empty", "", {}},
      {"thirty words keep the first 24 of two or more characters", thirty, first24},
      {"duplicates stay", "go go Go", {"\"go\"*", "\"go\"*", "\"go\"*"}},
      {"query syntax splits words",
       "\"foo\"* OR bar:baz^(qux)",
       {"\"foo\"*", "\"or\"*", "\"bar\"*", "\"baz\"*", "\"qux\"*"}},
      {"final sigma", "\u039f\u0394\u039f\u03a3", {"\"\u03bf\u03b4\u03bf\u03c2\"*"}},
      {"numbers of every kind join words",
       "x1 \u00bd\u00bd 2 \u0663\u0663",
       {"\"x1\"*", "\"\u00bd\u00bd\"*", "\"\u0663\u0663\"*"}},
      {"underscores and emoji separate",
       "snake_case \U0001F600ok",
       {"\"snake\"*", "\"case\"*", "\"ok\"*"}},
      {"two characters are counted, not bytes", "\u00e9 \u00e9\u00e9", {"\"\u00e9\u00e9\"*"}},
  };
  for (const Case& c : cases) EXPECT_EQ(fts_query_terms(c.text), c.terms) << c.name;
}

TEST(SortNewestFirst, SortsByCreationTextKeepingTies) {
  std::vector<Memory> memories = {
      {.id = "a", .created_at = "2026-01-01T00:00:00Z"},
      {.id = "b", .created_at = "2026-03-01T00:00:00Z"},
      {.id = "c", .created_at = "2026-01-01T00:00:00Z"},
      {.id = "d", .created_at = "2025-12-31T23:59:59Z"},
      {.id = "e", .created_at = "2026-03-01T00:00:00Z"},
      {.id = "f", .created_at = "\u00e9"},  // bytes above ASCII sort after every digit
  };
  sort_newest_first(memories);
  EXPECT_EQ(ids_of(memories), (Ids{"f", "b", "e", "a", "c", "d"}));
}

}  // namespace
}  // namespace cairn::store
