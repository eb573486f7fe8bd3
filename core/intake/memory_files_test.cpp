/*
 * Checks the two halves of memory_files.h: the pure readers through table-driven cases, then the
 * folder import against a real database. The parsing tests feed text straight to
 * parse_memory_file, unquote_front_matter_value, split_front_matter, source_hash and
 * read_memory_text and compare whole results. The MemoryImport fixture opens a fresh database in a
 * temporary folder, adds one project and pins the clock with a FakeClock, so created_at,
 * updated_at and event times are known in advance. Import tests build memory folders with
 * ClaudeTree, run import_memory_files and read memories, versions and events back with SQL,
 * comparing ImportCounts exactly. Temporary triggers that raise ABORT on chosen inserts force
 * failures mid-run, to show which writes stay and which are undone.
 */
#include "core/intake/memory_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/util/clock.h"
#include "tests/support/claude_tree.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;
using cairn::testing::ClaudeTree;

// A generated Claude Code tree and the project folders a test made in it.
struct ClaudeTreeFolders {
  // Owns the generated tree; the case lambdas below reach project folders by position in `folders`
  // (0, 1, 2).
  ClaudeTree tree;
  std::vector<fs::path> folders;
};

// Each expected MemoryFile lists its fields in declaration order (name, description, body, type,
// origin_session, modified), so the defaulted == compares all six at once.
TEST(MemoryFileParse, FrontMatterVariants) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string text;
    MemoryFile expected;
  };
  // Worked cases: in `name: "a" b` the value is not a JSON string, so the leading quote goes and
  // the trailing "b" stops the stripping, giving `a" b`; `"""x""` loses every quote at both ends,
  // giving `x`. An empty `name:` keeps the file-name default, and the type check is
  // case-sensitive, so `Feedback` falls back to "project".
  const std::vector<Case> cases = {
      {"no front matter",
       "notes.md",
       "\n  Run the linter.\n\n",
       {"notes", "", "Run the linter.", "project", std::nullopt, std::nullopt}},
      {"every key",
       "x.md",
       "---\nname: Build\ndescription: How we build\ntype: feedback\noriginSessionId: s1\n"
       "modified: 2025-01-02T03:04:05Z\nother: dropped\n---\n\nBody\n",
       {"Build", "How we build", "Body", "feedback", "s1", "2025-01-02T03:04:05Z"}},
      {"type must match exactly",
       "x.md",
       "---\ntype: Feedback\n---\nBody",
       {"x", "", "Body", "project", std::nullopt, std::nullopt}},
      {"JSON string with escapes",
       "x.md",
       "---\nname: \"Say \\\"hi\\\" caf\\u00e9\\n\"  \n---\n",
       {"Say \"hi\" caf\xC3\xA9\n", "", "", "project", std::nullopt, std::nullopt}},
      {"double quotes with text after fall back to stripping",
       "x.md",
       "---\nname: \"a\" b\ndescription: \"\"\"x\"\"\n---\n",
       {"a\" b", "x", "", "project", std::nullopt, std::nullopt}},
      {"single quotes stripped",
       "x.md",
       "---\nname: ''it's''\ntype: 'user'\n---\n",
       {"it's", "", "", "user", std::nullopt, std::nullopt}},
      {"first occurrence wins",
       "x.md",
       "---\nname: a\nname: b\ntype: user\ntype: reference\n---\n",
       {"a", "", "", "user", std::nullopt, std::nullopt}},
      {"no nesting: an indented type under metadata counts",
       "x.md",
       "---\nmetadata:\n  type: user\n---\nB",
       {"x", "", "B", "user", std::nullopt, std::nullopt}},
      {"keys and values trimmed, first colon splits",
       "x.md",
       "---\n  description  :  at 10:30  \nno colon here\nname:\n---\n",
       {"x", "at 10:30", "", "project", std::nullopt, std::nullopt}},
      {"byte order marks, CRLF and a longer closer",
       "b.md",
       "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: bom\r\n-----\r\n\r\n\r\nBody\r\n",
       {"bom", "", "Body", "project", std::nullopt, std::nullopt}},
      {"byte order mark kept in a body without front matter",
       "b.md",
       "\xEF\xBB\xBFText \n",
       {"b", "", "\xEF\xBB\xBFText", "project", std::nullopt, std::nullopt}},
      {"unclosed front matter is body",
       "u.md",
       "---\nname: x\nbody",
       {"u", "", "---\nname: x\nbody", "project", std::nullopt, std::nullopt}},
      {"every trailing .md removed",
       "dated.md.md",
       "Body",
       {"dated", "", "Body", "project", std::nullopt, std::nullopt}},
      {"empty block",
       "e.md",
       "---\n---\nBody",
       {"e", "", "Body", "project", std::nullopt, std::nullopt}},
  };
  // The case name is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_memory_file(c.text, c.file_name), c.expected) << c.name;
  }
}

// Plain double-quoted values skip the JSON parser: each case reads as the JSON string would, or,
// when it is not one, as the value with its quotes stripped.
TEST(MemoryFileParse, QuotedValuesReadAsJsonStringsElseLoseTheirQuotes) {
  struct Case {
    std::string name;
    std::string value;
    std::string expected;
  };
  // A value is read as JSON only when it parses as one whole string: a raw tab is not allowed
  // inside a JSON string, and in `"x\"` the backslash escapes the closing quote, so both fall back
  // to stripping quotes, which leaves the tab, and `x\`. A lone `"` strips to "".
  const std::vector<Case> cases = {
      {"plain", "\"plain words\"", "plain words"},
      {"empty", "\"\"", ""},
      {"UTF-8 kept", "\"caf\xC3\xA9 \xE2\x9C\x93\"", "caf\xC3\xA9 \xE2\x9C\x93"},
      {"escaped quote", "\"a\\\"b\"", "a\"b"},
      {"escaped backslash", "\"back\\\\slash\"", "back\\slash"},
      {"unicode escape", "\"\\u00e9t\\u00e9\"", "\xC3\xA9t\xC3\xA9"},
      {"raw tab is no JSON string", "\"tab\tin\"", "tab\tin"},
      {"quotes inside at both ends", "\"\"x\"\"", "x"},
      {"quote inside", "\"a\"b\"", "a\"b"},
      {"trailing backslash leaves it unclosed", "\"x\\\"", "x\\"},
      {"invalid UTF-8", "\"\xFF\"", "\xFF"},
      {"lone quote", "\"", ""},
      {"unclosed", "\"unclosed", "unclosed"},
      {"single quotes", "'single'", "single"},
      {"bare", "bare", "bare"},
  };
  // Calls the function directly, not through a memory file, so no key trimming or first-colon
  // split is involved.
  for (const Case& c : cases) {
    EXPECT_EQ(unquote_front_matter_value(c.value), c.expected) << c.name;
  }
}

// The block starts right after the opening marker, so the "\n" that ends the marker line yields an
// empty first line. The "\r" of "name: a\r" is removed and the indent of "  type: user" is kept.
TEST(MemoryFileParse, SplitGivesTheBlockTheWriteBackRewrites) {
  FrontMatterSplit split =
      split_front_matter("\xEF\xBB\xBF---\nname: a\r\n  type: user\n---\n\nB\n");
  ASSERT_TRUE(split.block.has_value());
  EXPECT_EQ(front_matter_lines(*split.block),
            (std::vector<std::string_view>{"", "name: a", "  type: user"}));
  // The two line breaks after the closer are consumed, but the body is not trimmed, so the final
  // "\n" stays.
  EXPECT_EQ(split.body, "B\n");
  // Text without a leading marker gives no block at all, not an empty one.
  EXPECT_FALSE(split_front_matter("plain text").block.has_value());
}

// Stored source_hash values are compared with this function's output on each import, so any change
// to its result would make unchanged files compare as changed.
TEST(MemoryFileHash, IsFnv1a64InSixteenHexDigits) {
  // Reference values of the FNV-1a 64 test suite.
  EXPECT_EQ(source_hash(""), "cbf29ce484222325");
  EXPECT_EQ(source_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(source_hash("foobar"), "85944171f73967e8");
}

TEST(MemoryFileRead, OnlyRegularUtf8Files) {
  // tmp.write returns the path it wrote, which is passed straight to the reader.
  testing::TempDir tmp;
  EXPECT_EQ(read_memory_text(tmp.write("ok.md", "caf\xC3\xA9")), "caf\xC3\xA9");
  // A single byte that cannot start or continue valid UTF-8 is enough to refuse the whole file.
  EXPECT_EQ(read_memory_text(tmp.write("bad.md", "caf\xE9")), std::nullopt);
  fs::create_directories(tmp / "dir.md");
  // A directory is refused even with a ".md" name, and a missing path reads as none rather than as
  // an error.
  EXPECT_EQ(read_memory_text(tmp / "dir.md"), std::nullopt);
  EXPECT_EQ(read_memory_text(tmp / "missing.md"), std::nullopt);
}

// ---- The folder import --------------------------------------------------------------------------

struct StoredMemory {
  // One row of memories as selected in memories(); optional fields match the columns read with
  // get_opt_*, and the defaulted == lets a whole map be compared.
  std::string name;
  std::string description;
  std::string body;
  std::string type;
  std::string scope;
  std::optional<int64_t> project_id;
  std::string status;
  Opt hidden_status;
  std::string author;
  Opt origin_session;
  Opt source_path;
  Opt source_hash;
  std::string created_at;
  std::string updated_at;

  bool operator==(const StoredMemory&) const = default;
};

class MemoryImport : public ::testing::Test {
 protected:
  // Each test gets its own database file under tmp_, and project_ is the project with root
  // "/src/app".
  void SetUp() override {
    auto db = store::open_database(tmp_ / "db");
    ASSERT_TRUE(db.ok()) << db.error().text();
    conn_ = std::move(*db);
    project_ = add_project("/src/app");
  }

  // Name and created_at are placeholders; the new project's id comes from last_insert_rowid on the
  // same connection.
  int64_t add_project(const std::string& root) {
    EXPECT_TRUE(
        conn_.execute("INSERT INTO projects (root, name, created_at) VALUES (?1, 'p', 'x')", root)
            .ok());
    return conn_.last_insert_rowid();
  }

  // A project of 0 selects the fixture's project. This uses the overload that commits its own
  // units, and returns the counts even when the import fails, after recording the failure.
  ImportCounts import(const fs::path& dir, int64_t project = 0) {
    ImportCounts counts;
    Status s = import_memory_files(conn_, project ? project : project_, dir, counts);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return counts;
  }

  // Memories by source path.
  std::map<std::string, StoredMemory> memories() {
    // Failure messages come from the row reader: any column that does not read as the expected
    // type ends the query with an error.
    auto r = conn_.query_all(
        "SELECT name, description, body, type, scope, project_id, status, hidden_status, author, "
        "origin_session, source_path, source_hash, created_at, updated_at FROM memories",
        [](const sql::Row& row) -> Result<StoredMemory> {
          StoredMemory m;
          CAIRN_TRY(m.name, row.get_text(0));
          CAIRN_TRY(m.description, row.get_text(1));
          CAIRN_TRY(m.body, row.get_text(2));
          CAIRN_TRY(m.type, row.get_text(3));
          CAIRN_TRY(m.scope, row.get_text(4));
          CAIRN_TRY(m.project_id, row.get_opt_int(5));
          CAIRN_TRY(m.status, row.get_text(6));
          CAIRN_TRY(m.hidden_status, row.get_opt_text(7));
          CAIRN_TRY(m.author, row.get_text(8));
          CAIRN_TRY(m.origin_session, row.get_opt_text(9));
          CAIRN_TRY(m.source_path, row.get_opt_text(10));
          CAIRN_TRY(m.source_hash, row.get_opt_text(11));
          CAIRN_TRY(m.created_at, row.get_text(12));
          CAIRN_TRY(m.updated_at, row.get_text(13));
          return m;
        });
    EXPECT_TRUE(r.ok()) << r.error().text();
    std::map<std::string, StoredMemory> out;
    // Rows without a source_path all land on the key "", and a later row with the same key
    // replaces an earlier one.
    for (StoredMemory& m : *r) out[m.source_path.value_or("")] = m;
    return out;
  }

  // The import stores canonical paths, so the lookup canonicalizes too; a path with no row yields
  // a default StoredMemory whose status is "".
  std::string status_of(const fs::path& file) {
    return memories()[canonical_path_text(file)].status;
  }

  // A null detail reads as "", and ordering by id gives the events in write order.
  std::vector<std::string> events(const std::string& kind) {
    auto r = conn_.query_all(
        "SELECT COALESCE(detail, '') FROM events WHERE kind = ?1 ORDER BY id",
        [](const sql::Row& row) { return row.get_text(0); }, kind);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<std::string>{};
  }

  // sqlite3_total_changes64 counts the rows inserted, updated or deleted on this connection since
  // it opened, so an equal count before and after a run means the run wrote nothing.
  int64_t total_changes() { return sqlite3_total_changes64(conn_.handle()); }

  // On a parse failure the expectation fails and the default TimePoint is returned.
  static TimePoint at(const char* text) {
    TimePoint t;
    EXPECT_TRUE(parse_utc(text, &t)) << text;
    return t;
  }

  testing::TempDir tmp_;
  store::DbConnection conn_;
  int64_t project_ = 0;
  // Declared before scoped_, so the clock is built first and destroyed last, outliving the scope
  // that installs it.
  FakeClock clock_{at("2025-06-01T12:00:00Z")};
  ScopedClock scoped_{clock_};
};

TEST_F(MemoryImport, ImportsTheSampleFolderThenFindsItUnchanged) {
  // The sample tree's alpha folder holds the memories listed in alpha_memories, with their
  // expected parsed fields.
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  fs::path dir = sample.alpha / "memory";

  ImportCounts first = import(dir);
  EXPECT_EQ(first, (ImportCounts{.added = sample.alpha_memories.size()}));

  std::map<std::string, StoredMemory> expected;
  // Rows created by the import are "project"-scoped, reviewed and authored "import". created_at
  // comes from the file's modified value when there is one, else the fake clock's time, and
  // updated_at starts equal to it.
  for (const auto& m : sample.alpha_memories) {
    std::string canonical = canonical_path_text(m.path);
    std::string created = m.modified.value_or("2025-06-01T12:00:00Z");
    expected[canonical] = {m.name,           m.description, m.body,
                           m.type,           "project",     project_,
                           "reviewed",       std::nullopt,  "import",
                           m.origin_session, canonical,     source_hash(*read_memory_text(m.path)),
                           created,          created};
  }
  EXPECT_EQ(memories(), expected);
  EXPECT_EQ(events("imported").size(), sample.alpha_memories.size());

  // Nothing changed: every file counts as unchanged and nothing is written.
  int64_t changes = total_changes();
  EXPECT_EQ(import(dir), (ImportCounts{.unchanged = sample.alpha_memories.size()}));
  EXPECT_EQ(total_changes(), changes);
}

TEST_F(MemoryImport, AChangeAndItsEventAreWrittenTogether) {
  // A run killed between a memory's row and its event left the row without the event, and since
  // the next run found the file unchanged, the event was never written. Here the event fails
  // instead of the process dying: each time the change must go with it.
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  const fs::path dir = sample.alpha / "memory";
  const fs::path first = sample.alpha_memories.front().path;
  // A temporary trigger lives only on this connection; it aborts the insert of an event of one
  // kind, and with it the statement that tried it.
  auto refuse = [&](const char* kind) {
    ASSERT_TRUE(conn_
                    .exec(fmt::format("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events "
                                      "WHEN new.kind = '{}' BEGIN SELECT RAISE(ABORT, 'no'); END",
                                      kind))
                    .ok());
  };
  auto allow = [&] { ASSERT_TRUE(conn_.exec("DROP TRIGGER refuse").ok()); };
  ImportCounts counts;

  refuse("imported");
  // The first file's event is refused, so the run fails, and its memory row is undone along with
  // the event.
  EXPECT_FALSE(import_memory_files(conn_, project_, dir, counts).ok());
  // No row survives, so the refused run kept none of the memories it tried to add.
  EXPECT_TRUE(memories().empty());
  allow();
  import(dir);
  EXPECT_EQ(events("imported").size(), sample.alpha_memories.size());

  // New content changes the file's hash, so the next run treats it as an update and writes an
  // "imported_update" event.
  testing::ClaudeTree::write_file(first, "---\nname: changed\n---\n\nnew body\n");
  refuse("imported_update");
  EXPECT_FALSE(import_memory_files(conn_, project_, dir, counts).ok());
  // The refused update leaves the old name in place.
  EXPECT_EQ(memories()[canonical_path_text(first)].name, sample.alpha_memories.front().name);
  allow();
  import(dir);
  EXPECT_EQ(memories()[canonical_path_text(first)].name, "changed");
  EXPECT_EQ(events("imported_update").size(), 1u);

  // With the file gone the next run archives its row, with an "archived" event.
  fs::remove(first);
  refuse("archived");
  EXPECT_FALSE(import_memory_files(conn_, project_, dir, counts).ok());
  // The refused archive leaves the row reviewed.
  EXPECT_EQ(status_of(first), "reviewed");
  allow();
  import(dir);
  EXPECT_EQ(status_of(first), "archived");
  EXPECT_EQ(events("archived").size(), 1u);
}

TEST_F(MemoryImport, NewMemoriesAreWrittenTogetherYetFailOneByOne) {
  // A folder's new memories go in together; the rows, their order and their events must be those
  // of one insert per file in listing order, and a refused file must leave the files listed
  // before it imported, as when each was written alone.
  testing::ClaudeTree tree(tmp_ / "claude");
  const fs::path folder = tree.folder("/src/app");
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    tree.write_memory(folder, fmt::format("{}.md", name), fmt::format("Idea {}\n", name));
  }
  // Runs a one-column query and returns its texts, or an empty list after recording the failure.
  auto names_by = [&](const char* sql) {
    auto r = conn_.query_all(sql, [](const sql::Row& row) { return row.get_text(0); });
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<std::string>{};
  };
  // Refusing the row of file c makes the batched insert fail, so flush falls back to one insert
  // per file.
  ASSERT_TRUE(conn_
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON memories WHEN new.name = 'c' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  ImportCounts counts;
  Status refused = import_memory_files(conn_, project_, folder / "memory", counts);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "refused");
  // seq follows insert order. Rows a and b stay, c is undone alone, and the run stops at that
  // error, so d and e are not written.
  EXPECT_EQ(names_by("SELECT name FROM memories ORDER BY seq"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events("imported").size(), 2u);

  ASSERT_TRUE(conn_.exec("DROP TRIGGER refuse").ok());
  // The second run finds a and b with their stored hashes and adds the three left.
  EXPECT_EQ(import(folder / "memory"), (ImportCounts{.added = 3, .unchanged = 2}));
  const std::vector<std::string> listed = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(names_by("SELECT name FROM memories ORDER BY seq"), listed);
  EXPECT_EQ(names_by("SELECT m.name FROM events e JOIN memories m ON m.id = e.memory_id "
                     "WHERE e.kind = 'imported' ORDER BY e.id"),
            listed);
  // The events written together (c, d, e) hold what those written one by one (a, b) hold.
  const std::string event = fmt::format("2025-06-01T12:00:00Z|{}|null|null", project_);
  EXPECT_EQ(names_by("SELECT at || '|' || project_id || '|' || typeof(session_id) || '|' || "
                     "typeof(detail) FROM events WHERE kind = 'imported' ORDER BY id"),
            std::vector<std::string>(listed.size(), event));
  // Each body "Idea x" holds its file's letter as a term, and the join on seq = rowid shows the
  // batched rows reached the full-text index under their own seq.
  const std::vector<std::string> terms = {"a", "b", "c", "d", "e"};
  for (const std::string& term : terms) {
    EXPECT_EQ(names_by(fmt::format("SELECT m.name FROM memories_fts f JOIN memories m "
                                   "ON m.seq = f.rowid WHERE memories_fts MATCH '{}'",
                                   term)
                           .c_str()),
              std::vector<std::string>{term})
        << term;
  }
}

// What a run leaves in memories, memory_versions and events, in write order, without ids and
// clock columns: memories by seq, versions by memory and number, events by id.
std::vector<std::string> written_state(store::DbConnection& conn) {
  // Each query adds one line per row, so the two databases compare as a flat list of texts.
  std::vector<std::string> out;
  auto add = [&](const char* sql) {
    auto r = conn.query_all(sql, [](const sql::Row& row) { return row.get_text(0); });
    EXPECT_TRUE(r.ok()) << r.error().text();
    if (r.ok()) out.insert(out.end(), r->begin(), r->end());
  };
  add("SELECT 'memory ' || seq || ' ' || COALESCE(source_path, '') || ' ' || name || ' ' || "
      "status || ' ' || COALESCE(project_id, '') || ' ' || COALESCE(source_hash, '') "
      "FROM memories ORDER BY seq");
  add("SELECT 'version ' || m.source_path || ' ' || v.version || ' ' || v.name FROM "
      "memory_versions v JOIN memories m ON m.id = v.memory_id ORDER BY m.seq, v.version");
  add("SELECT 'event ' || e.id || ' ' || e.kind || ' ' || COALESCE(m.source_path, '') || ' ' || "
      "COALESCE(e.project_id, '') || ' ' || COALESCE(e.detail, '') FROM events e "
      "LEFT JOIN memories m ON m.id = e.memory_id ORDER BY e.id");
  // Every test body holds the word "Idea", so this lists the index rowids of all memories written.
  add("SELECT 'term ' || f.rowid FROM memories_fts f WHERE memories_fts MATCH 'idea' "
      "ORDER BY f.rowid");
  return out;
}

TEST_F(MemoryImport, NewMemoriesWaitingOverSeveralFoldersComeOutAsFolderByFolder) {
  // A run lets the new memories of several folders wait and writes them together: every row,
  // its seq, every event and its id, and the counts must be those of writing each folder's new
  // memories at its end, whatever else the folders write between them.
  struct Case {
    const char* name;
    // Before the first run: the files of folders a, b and c (and any links).
    std::function<void(ClaudeTreeFolders&)> before;
    // Between the first and the second run.
    std::function<void(ClaudeTreeFolders&)> change;
  };
  // Writes files m{from}..m{to-1} into one folder; zero-padded names and bodies that name the
  // index and folder keep each file and its hash distinct.
  auto files = [](ClaudeTreeFolders& t, int folder, int from, int to) {
    for (int i = from; i < to; ++i) {
      t.tree.write_memory(t.folders[folder], fmt::format("m{:03}.md", i),
                          fmt::format("Idea {} of folder {}\n", i, folder));
    }
  };
  // "more new files" writes 200, 120 and 3 files, and then 280 more into folder 1. Both link cases
  // let a later folder reach files already imported through an earlier folder.
  const Case cases[] = {
      {"only new files",
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 3);
         files(t, 1, 0, 2);
         files(t, 2, 0, 4);
       },
       [&](ClaudeTreeFolders& t) { files(t, 2, 4, 6); }},
      {"an edited file among new ones", [&](ClaudeTreeFolders& t) { files(t, 1, 0, 2); },
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 3);
         t.tree.write_memory(t.folders[1], "m001.md", "Idea edited\n");
         files(t, 1, 5, 7);
         files(t, 2, 0, 2);
       }},
      {"a deleted file among new ones", [&](ClaudeTreeFolders& t) { files(t, 1, 0, 3); },
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 3);
         fs::remove(t.folders[1] / "memory/m001.md");
         files(t, 1, 3, 5);
         files(t, 2, 0, 2);
       }},
      {"a memory folder that links to an earlier folder's",
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 3);
         fs::create_directories(t.folders[2]);
         fs::create_directory_symlink(t.folders[0] / "memory", t.folders[2] / "memory");
         files(t, 1, 0, 2);
       },
       [&](ClaudeTreeFolders& t) { files(t, 0, 3, 5); }},
      {"a file that links to an earlier folder's file",
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 2);
         files(t, 1, 0, 1);
         fs::create_symlink(t.folders[0] / "memory/m001.md", t.folders[1] / "memory/alias.md");
         files(t, 2, 0, 1);
       },
       [&](ClaudeTreeFolders& t) { files(t, 2, 1, 3); }},
      {"more new files than one insert takes",
       [&](ClaudeTreeFolders& t) {
         files(t, 0, 0, 200);
         files(t, 1, 0, 120);
         files(t, 2, 0, 3);
       },
       [&](ClaudeTreeFolders& t) { files(t, 1, 120, 400); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered base per case keeps the cases' trees and databases apart.
    const fs::path base = tmp_ / fmt::format("case{}", n++);
    ClaudeTreeFolders t{ClaudeTree(base / "claude"), {}};
    for (const char* root : {"/src/a", "/src/b", "/src/c"})
      t.folders.push_back(t.tree.folder(root));
    c.before(t);

    // One database imports folder by folder, the other lets the adds wait over the folders.
    struct Side {
      store::DbConnection conn;
      std::vector<int64_t> projects;
    };
    std::vector<Side> sides;
    // Both databases get the three projects in the same order, so their project ids match and
    // project_id can appear in written_state.
    for (const char* name : {"by-folder.db", "waiting.db"}) {
      auto db = store::open_database(base / name);
      ASSERT_TRUE(db.ok()) << db.error().text();
      Side side{std::move(*db), {}};
      for (const char* root : {"/src/a", "/src/b", "/src/c"}) {
        ASSERT_TRUE(side.conn
                        .execute("INSERT INTO projects (root, name, created_at) "
                                 "VALUES (?1, 'p', 'x')",
                                 root)
                        .ok());
        side.projects.push_back(side.conn.last_insert_rowid());
      }
      sides.push_back(std::move(side));
    }
    // Both sides share one WriteUnits per run and commit at the end. The by-folder side never
    // passes `adds` to the import, so it stays empty there, and its flush is only there to mirror
    // the waiting side.
    auto run = [&](Side& side, bool waiting) {
      ImportCounts counts;
      WriteUnits units(side.conn);
      MemoryAdds adds;
      for (size_t i = 0; i < t.folders.size(); ++i) {
        const fs::path dir = t.folders[i] / "memory";
        Status s = waiting
                       ? import_memory_files(side.conn, units, adds, side.projects[i], dir, counts)
                       : import_memory_files(side.conn, units, side.projects[i], dir, counts);
        EXPECT_TRUE(s.ok()) << s.error().text();
      }
      Status flushed = adds.flush(side.conn, units, counts);
      EXPECT_TRUE(flushed.ok()) << flushed.error().text();
      EXPECT_TRUE(units.commit().ok());
      return counts;
    };
    // The second pass runs on the same two databases, so it sees the rows of the first pass, as a
    // later run would.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first run" : "second run");
      if (pass == 1) c.change(t);
      const ImportCounts by_folder = run(sides[0], false);
      const ImportCounts waiting = run(sides[1], true);
      EXPECT_EQ(waiting, by_folder);
      // The by-folder database is the reference; requiring it to be non-empty keeps the comparison
      // from passing on two empty results.
      const std::vector<std::string> expected = written_state(sides[0].conn);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(written_state(sides[1].conn), expected);
    }
  }
}

TEST_F(MemoryImport, EditedFilesUpdateDeletedFilesArchiveAndReturningFilesRevive) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  fs::path keep = tree.write_memory(folder, "keep.md", "---\nname: keep\n---\nOld body\n");
  fs::path gone = tree.write_memory(folder, "gone.md", "Going away\n");
  fs::path dir = folder / "memory";
  // Two new files, both added.
  ASSERT_EQ(import(dir).added, 2u);

  // Moving the clock makes the update's updated_at differ from the untouched created_at.
  clock_.set(at("2025-06-02T08:00:00Z"));
  tree.write_memory(folder, "keep.md", "---\nname: kept\ntype: user\n---\nNew body\n");
  fs::remove(gone);
  // One run both updates keep.md and archives the row of the removed gone.md.
  EXPECT_EQ(import(dir), (ImportCounts{.updated = 1, .archived = 1}));

  auto stored = memories();
  const StoredMemory& kept = stored[canonical_path_text(keep)];
  EXPECT_EQ(kept.name, "kept");
  EXPECT_EQ(kept.body, "New body");
  EXPECT_EQ(kept.type, "user");
  EXPECT_EQ(kept.created_at, "2025-06-01T12:00:00Z");
  EXPECT_EQ(kept.updated_at, "2025-06-02T08:00:00Z");
  auto versions =
      conn_.query_all("SELECT name || '|' || body || '|' || changed_by FROM memory_versions",
                      [](const sql::Row& row) { return row.get_text(0); });
  ASSERT_TRUE(versions.ok());
  // One version holds the text before the update, recorded as changed by "import".
  EXPECT_EQ(*versions, (std::vector<std::string>{"keep|Old body|import"}));
  EXPECT_EQ(events("imported_update").size(), 1u);
  EXPECT_EQ(events("archived"), (std::vector<std::string>{"source file deleted"}));
  EXPECT_EQ(status_of(gone), "archived");

  // Archived once only.
  EXPECT_EQ(import(dir), (ImportCounts{.unchanged = 1}));

  // Back with the very content whose hash is stored: stays archived, counts unchanged.
  tree.write_memory(folder, "gone.md", "Going away\n");
  // The file's hash equals the one stored on the archived row, so the run counts it unchanged and
  // leaves it archived.
  EXPECT_EQ(import(dir), (ImportCounts{.unchanged = 2}));
  EXPECT_EQ(status_of(gone), "archived");

  // Back changed: accepted again.
  tree.write_memory(folder, "gone.md", "Back again\n");
  // A different hash is an update, and the update sets the status back to reviewed.
  EXPECT_EQ(import(dir), (ImportCounts{.updated = 1, .unchanged = 1}));
  EXPECT_EQ(status_of(gone), "reviewed");
}

// Another machine imported the same file into the same project, and the cloud sync brought its
// memory here with the file's name (source_path "cloud:{id}/{name}"): the import adopts that copy.
TEST_F(MemoryImport, ACopyReceivedFromAnotherMachineIsAdoptedNotDuplicated) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  fs::path same = tree.write_memory(folder, "same.md", "---\nname: same\n---\nThe body\n");
  fs::path edited = tree.write_memory(folder, "edited.md", "---\nname: edited\n---\nNew body\n");
  fs::path dir = folder / "memory";
  int64_t other = add_project("/src/other");
  // Inserts a memory as the cloud sync would leave it: source_path "cloud:{id}/{name}.md" and no
  // source_hash.
  auto received = [&](const std::string& id, int64_t project, const std::string& name,
                      const std::string& body) {
    ASSERT_TRUE(conn_
                    .execute("INSERT INTO memories (id, name, type, scope, project_id, status, "
                             "author, body, source_path, created_at, updated_at) VALUES (?1, ?2, "
                             "'project', 'project', ?3, 'reviewed', 'import', ?4, ?5, 't', 't')",
                             id, name, project, body, "cloud:" + id + "/" + name + ".md")
                    .ok());
  };
  received("m1", project_, "same", "The body");
  received("m2", project_, "edited", "Old body");
  received("m3", other, "new", "elsewhere");  // another project: not this folder's file
  tree.write_memory(folder, "new.md", "A file of this project\n");

  // same.md is adopted as unchanged, edited.md is adopted and updated to its new body, and new.md
  // is added because the only copy with that name belongs to another project.
  EXPECT_EQ(import(dir), (ImportCounts{.added = 1, .updated = 1, .unchanged = 1}));
  auto stored = memories();
  EXPECT_EQ(stored.size(), 4u);
  // Looking the rows up by canonical path shows the adopted copies now carry the local path
  // instead of the "cloud:" one.
  EXPECT_EQ(stored[canonical_path_text(same)].body, "The body");
  EXPECT_EQ(stored[canonical_path_text(edited)].body, "New body");
  EXPECT_TRUE(stored.contains("cloud:m3/new.md"));
  // The adopted rows keep their ids m1 and m2.
  auto ids =
      // The adopted copies first: the new file's id is random and may sort between them.
      conn_.query_all(
          "SELECT id FROM memories WHERE source_path NOT LIKE 'cloud:%' "
          "ORDER BY id NOT IN ('m1', 'm2'), id",
          [](const sql::Row& row) { return row.get_text(0); });
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[0], "m1");
  EXPECT_EQ((*ids)[1], "m2");
  EXPECT_EQ(events("imported_update").size(), 1u);
  // A third run finds every adopted and added row by its canonical path and hash.
  EXPECT_EQ(import(dir), (ImportCounts{.unchanged = 3}));
}

TEST_F(MemoryImport, TheYoungerOfTwoRowsForOneFileIsArchivedAsADuplicate) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  fs::path file = tree.write_memory(folder, "a.md", "A\n");
  // The folder is reached through a link, as a linked project folder is.
  fs::create_directory_symlink(folder, tmp_ / "linked");
  fs::path dir = tmp_ / "linked/memory";
  // The row is stored under the canonical path, not the linked one.
  ASSERT_EQ(import(dir).added, 1u);
  // A younger row naming the same file by the linked path.
  ASSERT_TRUE(
      conn_
          .execute("INSERT INTO memories (id, name, type, scope, status, author, source_path, "
                   "source_hash, created_at, updated_at) VALUES ('mdup', 'a', 'project', "
                   "'project', 'reviewed', 'import', ?1, 'x', 'x', 'x')",
                   (dir / "a.md").string())
          .ok());

  // The row named by the linked path resolves to the same file as the canonical row, so it is
  // archived as a duplicate while the canonical row counts unchanged.
  EXPECT_EQ(import(dir), (ImportCounts{.archived = 1, .unchanged = 1}));
  EXPECT_EQ(events("archived"), (std::vector<std::string>{"duplicate import"}));
  EXPECT_EQ(status_of(file), "reviewed");
  // The duplicate keeps its own source_path; only its status changes.
  EXPECT_EQ(memories()[(dir / "a.md").string()].status, "archived");
}

TEST_F(MemoryImport, SkippedEntriesAndStrayRowsAreArchivedAsDeleted) {
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  fs::path dir = sample.alpha / "memory";
  // Rows pointing at files the import never takes in: the index file and the broken file.
  for (const fs::path& p : {sample.memory_index, sample.invalid_utf8_memory}) {
    // Ids are "m" plus the file name, so the two stray rows stay distinct.
    ASSERT_TRUE(conn_
                    .execute("INSERT INTO memories (id, name, type, scope, status, author, "
                             "source_path, created_at, updated_at) VALUES (?1, 'n', 'project', "
                             "'project', 'reviewed', 'import', ?2, 'x', 'x')",
                             "m" + p.filename().string(), canonical_path_text(p))
                    .ok());
  }
  ImportCounts counts = import(dir);
  EXPECT_EQ(counts.added, sample.alpha_memories.size());
  EXPECT_EQ(counts.archived, 2u);
  EXPECT_EQ(events("archived"),
            (std::vector<std::string>{"source file deleted", "source file deleted"}));
  // Archived rows are kept, so the count is the added memories plus the two strays.
  EXPECT_EQ(memories().size(), sample.alpha_memories.size() + 2);
}

TEST_F(MemoryImport, ASiblingFolderDifferingOnlyInCaseKeepsItsMemories) {
  // Before prefixes were compared exactly, importing -src-App's folder matched -src-app's rows
  // with LIKE, archived them as deleted, and their unchanged files never brought them back.
  testing::ClaudeTree tree(tmp_ / "claude");
  // In LIKE, "_" matches any one character and ASCII case is ignored, so "-src-a_p" and "-src-App"
  // would both match "-src-app" as patterns; an exact prefix keeps each folder to its own rows.
  fs::path upper = tree.folder_named("-src-App");
  fs::path lower = tree.folder_named("-src-app");
  fs::path wild = tree.folder_named("-src-a_p");
  tree.write_memory(upper, "u.md", "Upper\n");
  fs::path lower_file = tree.write_memory(lower, "l.md", "Lower\n");
  fs::path wild_file = tree.write_memory(wild, "w.md", "Wild\n");
  ASSERT_EQ(import(lower / "memory").added, 1u);
  ASSERT_EQ(import(wild / "memory").added, 1u);
  // Importing the upper-case folder last must touch no row of the other two.
  EXPECT_EQ(import(upper / "memory"), (ImportCounts{.added = 1}));
  EXPECT_EQ(status_of(lower_file), "reviewed");
  EXPECT_EQ(status_of(wild_file), "reviewed");
  EXPECT_TRUE(events("archived").empty());
}

TEST_F(MemoryImport, AFolderIsArchivedAsDeletedOnlyWhenItIsDefinitelyGone) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  fs::path file = tree.write_memory(folder, "a.md", "A\n");
  fs::path dir = folder / "memory";
  ASSERT_EQ(import(dir).added, 1u);

  // A listing error other than absence (here a link loop: ELOOP) may pass: nothing is archived.
  fs::rename(dir, folder / "held");
  // The memory path now links to itself through the folder, so listing it fails with a loop rather
  // than absence.
  fs::create_directory_symlink(folder / "memory", dir);
  // All counts stay zero: a failed listing neither archives nor counts any file as unchanged.
  EXPECT_EQ(import(dir), ImportCounts{});
  fs::remove(dir);
  fs::rename(folder / "held", dir);
  EXPECT_EQ(status_of(file), "reviewed");

  // Gone for good.
  fs::remove_all(dir);
  // A missing folder is a definite absence, so its row is archived as deleted.
  EXPECT_EQ(import(dir), (ImportCounts{.archived = 1}));
  EXPECT_EQ(status_of(file), "archived");
}

TEST_F(MemoryImport, AFileReachedTwiceImportsOnce) {
  // A second name for one file (a link in the folder, or a link to another project's file) used
  // to insert a second row with the same source_path and fail every later import.
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path other = tree.folder("/src/other");
  fs::path other_file = tree.write_memory(other, "shared.md", "Shared\n");
  int64_t other_project = add_project("/src/other");
  ASSERT_EQ(import(other / "memory", other_project).added, 1u);

  fs::path folder = tree.folder("/src/app");
  fs::path real = tree.write_memory(folder, "real.md", "Real\n");
  // alias.md resolves to real.md, and borrowed.md resolves to the file already imported for the
  // other project.
  fs::create_symlink(real, folder / "memory/alias.md");
  fs::create_symlink(other_file, folder / "memory/borrowed.md");
  // Only real.md is added: alias.md shares its canonical path, and borrowed.md's canonical path
  // already has a row.
  EXPECT_EQ(import(folder / "memory"), (ImportCounts{.added = 1}));
  EXPECT_EQ(import(folder / "memory"), (ImportCounts{.unchanged = 1}));
  EXPECT_EQ(memories().size(), 2u);
  // The borrowed file's row keeps its own project; the import of this folder does not take it
  // over.
  EXPECT_EQ(memories()[canonical_path_text(other_file)].project_id, other_project);
}

TEST_F(MemoryImport, AFolderReachedThroughALinkStoresItsFilesResolved) {
  // Files are resolved a folder at a time; a folder reached through a link must still give each
  // file the path with every link resolved, or the next import would not find its row.
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  fs::path file = tree.write_memory(folder, "note.md", "A note\n");
  fs::path linked = tmp_ / "linked-project";
  fs::create_directory_symlink(folder, linked);

  EXPECT_EQ(import(linked / "memory"), (ImportCounts{.added = 1}));
  const std::string resolved = canonical_path_text(file);
  // The file's own path and the linked path canonicalize to the same text, so one row serves both.
  EXPECT_EQ(resolved, canonical_path_text(linked / "memory/note.md"));
  EXPECT_EQ(memories().count(resolved), 1u) << resolved;
  EXPECT_EQ(import(linked / "memory"), (ImportCounts{.unchanged = 1}));
  // Importing through the real folder path finds the same row too.
  EXPECT_EQ(import(folder / "memory"), (ImportCounts{.unchanged = 1}));
}

TEST_F(MemoryImport, NewMemoriesOfRemovedProjectsOrChatsArriveArchived) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  // A session with hidden_at set stands for a chat that was removed.
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO sessions (id, project_id, started_at, hidden_at) VALUES "
                           "('gone-chat', ?1, 'x', 'x')",
                           project_)
                  .ok());
  fs::path from_chat = tree.write_memory(folder, "c.md", "---\noriginSessionId: gone-chat\n---\nC");
  fs::path from_unknown =
      tree.write_memory(folder, "u.md", "---\noriginSessionId: no-such-chat\n---\nU");
  EXPECT_EQ(import(folder / "memory").added, 2u);
  auto stored = memories();
  // A memory from a removed chat is added archived, with hidden_status holding the status it would
  // otherwise have had.
  EXPECT_EQ(stored[canonical_path_text(from_chat)].status, "archived");
  EXPECT_EQ(stored[canonical_path_text(from_chat)].hidden_status, "reviewed");
  // An originSessionId that matches no session leaves the memory reviewed, with no hidden_status.
  EXPECT_EQ(stored[canonical_path_text(from_unknown)].status, "reviewed");
  EXPECT_EQ(stored[canonical_path_text(from_unknown)].hidden_status, std::nullopt);

  int64_t removed = add_project("/src/removed");
  // Hiding the project makes it removed, so its new memories arrive archived with hidden_status
  // "reviewed" as well.
  ASSERT_TRUE(conn_.execute("UPDATE projects SET hidden_at = 'x' WHERE id = ?1", removed).ok());
  fs::path other = tree.folder("/src/removed");
  fs::path file = tree.write_memory(other, "r.md", "R");
  EXPECT_EQ(import(other / "memory", removed).added, 1u);
  EXPECT_EQ(memories()[canonical_path_text(file)].hidden_status, "reviewed");
  EXPECT_EQ(status_of(file), "archived");
}

TEST_F(MemoryImport, CreatedTimeComesFromAModifiedValueOnlyWhenItIsATime) {
  testing::ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  struct Case {
    const char* file;
    const char* modified;
    const char* created;
  };
  // A time with an offset is converted to UTC and loses its fraction: 03:04:05.250 at +02:00
  // becomes 01:04:05. Text that is not a time falls back to the fake clock.
  const Case cases[] = {
      {"utc.md", "2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z"},
      {"offset.md", "2025-01-02T03:04:05.250+02:00", "2025-01-02T01:04:05Z"},
      {"words.md", "last tuesday", "2025-06-01T12:00:00Z"},
  };
  for (const Case& c : cases) {
    tree.write_memory(folder, c.file, std::string("---\nmodified: ") + c.modified + "\n---\nB");
  }
  ASSERT_EQ(import(folder / "memory").added, 3u);
  auto stored = memories();
  // created_at and updated_at start equal for every new memory, whichever source the time came
  // from.
  for (const Case& c : cases) {
    const StoredMemory& m = stored[canonical_path_text(folder / "memory" / c.file)];
    EXPECT_EQ(m.created_at, c.created) << c.file;
    EXPECT_EQ(m.updated_at, c.created) << c.file;
  }
}

}  // namespace
}  // namespace cairn::intake
