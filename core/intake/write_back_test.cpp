/*
 * Tests the write-back of edited imported memories in two layers. The pure value quoting and front
 * matter rewrite run on tables of cases. The whole write-back runs through a fixture that builds a
 * fake Claude Code projects folder in a temporary directory, imports a file into a test store and
 * scripts the rename and the sleep. Each fixture case seeds the row and its stored source hash
 * with import(), edits the row with memory_after_edit(), calls write_back_memory_with, then checks
 * the file, the stored hash, the events, the versions and the temporary file. The last tests reach
 * the write-back through update_memory and re-import the written file.
 */
#include "core/intake/write_back.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/intake/memory_files.h"
#include "core/store/lifecycle.h"
#include "core/util/clock.h"
#include "tests/support/memory_rows.h"
#include "tests/support/store_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;
using cairn::testing::insert_memory;
using cairn::testing::insert_project;

// 2025-06-01T12:30:45.123Z
const TimePoint kNow =
    std::chrono::system_clock::from_time_t(1748781045) + std::chrono::milliseconds(123);

// The front matter of Claude Code's own memory files: a nested type under metadata, and a key the
// program does not own.
constexpr const char* kClaudeFile =
    "---\n"
    "name: Old name\n"
    "description: How the tests run\n"
    "metadata:\n"
    "  type: user\n"
    "originSessionId: 0b7c6f1e-2a9d-4c55-8e3b-1f2a3b4c5d6e\n"
    "---\n"
    "\n"
    "Old body\n";

// kClaudeFile after its memory's name became "New name" and its type "feedback".
constexpr const char* kClaudeFileEdited =
    "---\n"
    "name: New name\n"
    "description: \"How the tests run\"\n"
    "metadata:\n"
    "  type: feedback\n"
    "originSessionId: 0b7c6f1e-2a9d-4c55-8e3b-1f2a3b4c5d6e\n"
    "---\n"
    "\n"
    "Old body\n";

// The id matches the row import() inserts. rewrite_memory_file reads only name, description, body
// and type from the result.
store::Memory edited(std::string name, std::string description, std::string body,
                     std::string type) {
  store::Memory m;
  m.id = "m00000001";
  m.name = std::move(name);
  m.description = std::move(description);
  m.body = std::move(body);
  m.type = std::move(type);
  return m;
}

// Read in binary so the bytes compare, and hash, exactly as they were written, CRLF included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The table pins the bare-or-quoted rule. For example, "-flag" fails the first-character check and
// is quoted, while "v1.2_beta-3" starts with a letter and holds only allowed characters, so it
// stays bare. force quotes even "Plain", and the empty text is always quoted.
TEST(WriteFrontMatterValue, WritesPlainTextBareAndEverythingElseAsAJsonString) {
  struct Case {
    const char* name;
    std::string text;
    bool force;
    std::string expected;
  };
  const Case cases[] = {
      {"letters, digits and spaces", "New name 2", false, "New name 2"},
      {"dots, underscores and dashes inside", "v1.2_beta-3", false, "v1.2_beta-3"},
      {"forced", "Plain", true, "\"Plain\""},
      {"empty", "", false, "\"\""},
      {"a dash first", "-flag", false, "\"-flag\""},
      {"a space first", " lead", false, "\" lead\""},
      {"a colon", "a: b", false, "\"a: b\""},
      {"a hash", "C# notes", false, "\"C# notes\""},
      {"quote and backslash", "say \"hi\" \\ bye", false, "\"say \\\"hi\\\" \\\\ bye\""},
      {"named control escapes", "\b\f\n\r\t", false, "\"\\b\\f\\n\\r\\t\""},
      {"other controls in lower-case hex", std::string("a\x01\x1f", 3), false,
       "\"a\\u0001\\u001f\""},
      {"a NUL byte", std::string("a\0b", 3), false, "\"a\\u0000b\""},
      {"non-ASCII stays raw", "caf\u00e9 \u2615", false, "\"caf\u00e9 \u2615\""},
  };
  // Streaming the case name into the failure message tells which row of the table broke.
  for (const Case& c : cases) {
    EXPECT_EQ(write_front_matter_value(c.text, c.force), c.expected) << c.name;
  }
}

// Every case runs with kNow, so each rewritten modified line reads 2025-06-01T12:30:45.123Z. The
// name is written unforced and the description forced, which is why "How the tests run" comes out
// quoted while "New name" stays bare.
TEST(RewriteMemoryFile, RewritesOwnedKeysInPlaceAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string old_text;
    store::Memory memory;
    std::string expected;
  };
  // The order of the added keys follows the code's inserts. A missing description goes to the
  // front first and a missing name in front of it, so with no front matter the order is name,
  // description, type. When only the description is missing and name is rewritten in place,
  // description ends up above name. The body "  the fact\n\n" is trimmed to "the fact".
  const Case cases[] = {
      {"Claude Code's layout keeps its order and the nested type's indent", kClaudeFile,
       edited("New name", "How the tests run", "Old body", "feedback"), kClaudeFileEdited},
      {"no front matter gives name, description and type", "just some notes\n",
       edited("Notes", "", "  the fact\n\n", "user"),
       "---\nname: Notes\ndescription: \"\"\ntype: user\n---\n\nthe fact\n"},
      {"an unclosed front matter counts as none", "---\nname: a\nbody",
       edited("a: b", "d", "b", "project"),
       "---\nname: \"a: b\"\ndescription: \"d\"\ntype: project\n---\n\nb\n"},
      // An opening marker of six dashes left "---" as the first line, which the rewrite put on a
      // line of its own after the added description: it closed the front matter there and the
      // name, read back, fell to the file name.
      {"the rest of a long opening marker goes", "------\nname: Old\n---\n\nold",
       edited("New name", "D", "B", "user"),
       "---\ndescription: \"D\"\nname: New name\ntype: user\n---\n\nB\n"},
      {"byte order marks, CRLF and leading blank lines go",
       "\xEF\xBB\xBF\xEF\xBB\xBF---\r\n\r\n  \r\nname: a\r\ntype: user\r\n---\r\nold",
       edited("N", "D", "B", "reference"),
       "---\ndescription: \"D\"\nname: N\ntype: reference\n---\n\nB\n"},
      {"only the first name, description and type change; every modified does",
       "---\nname: a\nname: b\n  modified: 2020-01-01\ndescription: one\ndescription: two\n"
       "type: user\ntype: project\nmodified: x\n---\nold",
       edited("N", "D", "B", "feedback"),
       "---\nname: N\nname: b\n  modified: 2025-06-01T12:30:45.123Z\ndescription: \"D\"\n"
       "description: two\ntype: feedback\ntype: project\nmodified: 2025-06-01T12:30:45.123Z\n"
       "---\n\nB\n"},
      {"keys are case-sensitive; lines without a colon and inner blank lines stay",
       "---\nName: a\nsome text\n\n  name : b\n---\nx", edited("N", "D", "B", "user"),
       "---\ndescription: \"D\"\nName: a\nsome text\n\n  name: N\ntype: user\n---\n\nB\n"},
      {"a missing type goes under the first unindented metadata line",
       "---\nfoo: 1\n metadata:\nmetadata:  \nname: a\ndescription: b\nmetadata:\n---\nx",
       edited("N", "D", "B", "project"),
       "---\nfoo: 1\n metadata:\nmetadata:  \n  type: project\nname: N\ndescription: \"D\"\n"
       "metadata:\n---\n\nB\n"},
      {"a missing type without metadata is appended", "---\ndescription: b\nname: a\n---\nx",
       edited("N", "D", "B", "user"), "---\ndescription: \"D\"\nname: N\ntype: user\n---\n\nB\n"},
      // A value over several lines used to keep its continuation lines under the rewritten one,
      // which Claude Code's YAML reader then took as part of the new value or refused.
      {"a value continued on deeper lines takes them along",
       "---\ndescription: >\n  folded one\n\n  folded two\n\nname: a\n  more name\n"
       "metadata:\n  type: |\n    block\n  tags: kept\n---\nx",
       edited("N", "D", "B", "user"),
       "---\ndescription: \"D\"\n\nname: N\nmetadata:\n  type: user\n  tags: kept\n---\n\nB\n"},
      {"a modified line is never added", "---\nname: a\n---\n", edited("N", "D", "B", "user"),
       "---\ndescription: \"D\"\nname: N\ntype: user\n---\n\nB\n"},
  };
  // Only the returned text is compared, since rewrite_memory_file touches neither files nor the
  // database.
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_memory_file(c.old_text, c.memory, kNow), c.expected) << c.name;
  }
}

// A memory imported from a file in a fake Claude Code projects folder, with the rename and the
// sleep of the write-back scripted.
class WriteBack : public ::testing::Test {
 protected:
  // Runs once per TEST_F, not once per table case, which is why the table-driven tests below clear
  // their tables at the start of each case.
  void SetUp() override {
    // Project 7 is the project_id import() gives the row, so every expected event carries 7.
    insert_project(store_.conn, 7, "app");
    // Canonical so that file_ equals the canonical path the write-back works on, which the
    // expected "replacing ..." and "not inside" texts spell out in full.
    projects_ = fs::canonical(claude_.path()) / "projects";
    memory_dir_ = projects_ / "-work-app" / "memory";
    fs::create_directories(memory_dir_);
    file_ = memory_dir_ / "testing.md";
    options_.projects_dir = projects_;
    // Counts every attempt. Scripted errno values are returned first, one per attempt and without
    // touching the files, and only then does the real rename run.
    options_.rename = [this](const fs::path& from, const fs::path& to) {
      ++renames_;
      if (!refusals_.empty()) {
        const int err = refusals_.front();
        refusals_.pop_front();
        return err;
      }
      return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    // Records the requested waits in milliseconds instead of sleeping, so the retry schedule can
    // be compared and a test never blocks for the full 2.75 s.
    options_.sleep = [this](std::chrono::milliseconds wait) { sleeps_.push_back(wait.count()); };
  }

  // Writes the file and a memory row imported from it, its hash as the import stored it.
  void import(const std::string& text, const std::string& author = "import") {
    // Binary, so the hash stored below is over exactly these bytes.
    std::ofstream(file_, std::ios::binary) << text;
    // The author is a parameter because only "import" rows are written back.
    insert_memory(store_.conn, {.id = "m00000001",
                                .name = "Old name",
                                .type = "user",
                                .scope = "project",
                                .project_id = 7,
                                .author = author,
                                .source_path = file_.string()});
    // Stores the hash the import would have stored, so by default the file counts as unchanged
    // since it was read. The UPDATE has no WHERE and relies on the table holding this one row.
    store_.run("UPDATE memories SET source_hash = ?1", source_hash(text));
  }

  // The memory as stored after an edit of its name and type.
  store::Memory memory_after_edit() {
    // description and body equal kClaudeFile's, so the edit differs from the file only in name and
    // type.
    store_.run(
        "UPDATE memories SET name = 'New name', type = 'feedback', description = ?1, "
        "body = 'Old body'",
        std::string("How the tests run"));
    // Read back from the store so the memory passed on carries the row's author, source path and
    // project, which the write-back checks.
    auto m = store::get_memory(store_.conn, "m00000001");
    EXPECT_TRUE(m.ok() && *m);
    return **m;
  }

  // COALESCE turns a NULL hash into "-", telling a cleared hash apart from an empty one.
  std::string stored_hash() {
    auto hash = store_.conn.query_row(
        "SELECT COALESCE(source_hash, '-') FROM memories WHERE id = 'm00000001'",
        [](const sql::Row& r) { return r.get_text(0); });
    EXPECT_TRUE(hash.ok());
    return hash.ok() ? *hash : "";
  }

  // One "version|name|description|body|changed_by" string per row, in version order, so the whole
  // history compares in one expectation.
  std::vector<std::string> versions() {
    auto rows = store_.conn.query_all(
        "SELECT version || '|' || name || '|' || description || '|' || body || '|' || changed_by "
        "FROM memory_versions ORDER BY version",
        [](const sql::Row& r) { return r.get_text(0); });
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<std::string>{};
  }

  // The name write_back_file derives with replace_extension: "testing.md" becomes
  // "testing.md.cairnstone-tmp".
  fs::path temp_file() const { return memory_dir_ / "testing.md.cairnstone-tmp"; }

  // clock_ is declared before scoped_ because members are built in declaration order. While
  // scoped_ lives, current_clock().now() returns kNow, so the written file equals
  // rewrite_memory_file(..., kNow).
  FakeClock clock_{kNow};
  ScopedClock scoped_{clock_};
  cairn::testing::TestStore store_;
  cairn::testing::TempDir claude_;
  fs::path projects_;
  fs::path memory_dir_;
  fs::path file_;
  WriteBackOptions options_;
  // The errno values the scripted rename returns before it renames for real. It is emptied as it
  // is consumed.
  std::deque<int> refusals_;
  // The number of rename attempts, refused ones included.
  int renames_ = 0;
  std::vector<int64_t> sleeps_;
};

// The stored hash matches the file, so no version is kept and the event's detail, its last field,
// is "-".
TEST_F(WriteBack, RewritesTheFileAndStoresItsHashSoTheNextReadSeesNoChange) {
  import(kClaudeFile);
  ::chmod(file_.c_str(), 0600);
  // chmod runs before the edit so the write-back reads 0600 when it stats the old file.
  const store::Memory memory = memory_after_edit();

  write_back_memory_with(store_.conn, memory, options_);

  const std::string written = read_file(file_);
  EXPECT_EQ(written, kClaudeFileEdited);
  EXPECT_EQ(stored_hash(), source_hash(written));
  EXPECT_EQ(store_.events(), std::vector<std::string>{"written_back|m00000001|7|-|-"});
  EXPECT_TRUE(versions().empty());
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(renames_, 1);
  EXPECT_TRUE(sleeps_.empty());
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The new file carries the old file's 0600 because write_temp_file creates it with the mode
  // taken from stat, not a default.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whether a version is kept hangs on the stored hash. A matching hash skips the parse, while a
// different or NULL hash parses the file and compares it with the memory as it is to be written.
TEST_F(WriteBack, KeepsAFileChangedOutsideAsAVersionFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_hash;  // none: NULL
    std::vector<std::string> expected_versions;
    std::string expected_detail;
  };
  // Differs from the edited memory in name, description and body, so the parse-and-compare step
  // keeps it as changed outside.
  const std::string outside =
      "---\nname: Claude's name\ndescription: \"Claude's line\"\n---\n\nClaude's body\n";
  const Case cases[] = {
      {"the stored hash matches", source_hash(outside), {}, "-"},
      {"the file changed since the import",
       source_hash(kClaudeFile),
       {"1|Claude's name|Claude's line|Claude's body|claude-code"},
       "over a change in the file"},
      {"no hash was stored",
       std::nullopt,
       {"1|Claude's name|Claude's line|Claude's body|claude-code"},
       "over a change in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Versions, rows and events are cleared because the fixture is not rebuilt between cases.
    store_.exec("DELETE FROM memory_versions; DELETE FROM memories; DELETE FROM events");
    import(outside);
    // Overrides the hash import() stored. A nullopt is bound as NULL, as the field's comment says.
    store_.run("UPDATE memories SET source_hash = ?1", c.stored_hash);
    write_back_memory_with(store_.conn, memory_after_edit(), options_);
    // The version holds the parsed file values, so the description appears without the quotes it
    // has in the file. changed_by is "claude-code".
    EXPECT_EQ(versions(), c.expected_versions);
    EXPECT_EQ(store_.events(),
              std::vector<std::string>{"written_back|m00000001|7|-|" + c.expected_detail});
    // In every case the stored hash becomes the hash of what was written.
    EXPECT_EQ(stored_hash(), source_hash(read_file(file_)));
  }
}

// What an edit killed between its file write and its commit leaves behind: the file holds the
// edit, the row does not. Made again, the edit finds nothing of Claude Code's to keep, unless the
// file differs from it in anything the write-back owns.
TEST_F(WriteBack, KeepsNoVersionOfAFileThatAlreadyHoldsTheEdit) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> expected_versions;
    std::string expected_detail;
  };
  // Rewriting this text with the edited memory gives the same text back: it already has the new
  // name, quoted description, type and body, and no modified line.
  const std::string holds_edit =
      "---\nname: New name\ndescription: \"How the tests run\"\ntype: feedback\n---\n\nOld body\n";
  // Only type differs here, yet that is enough for changed_outside to stay true and keep the file
  // as a version.
  const Case cases[] = {
      {"the file holds the edit", holds_edit, {}, "-"},
      {"the file's type differs",
       "---\nname: New name\ndescription: \"How the tests run\"\ntype: user\n---\n\nOld body\n",
       {"1|New name|How the tests run|Old body|claude-code"},
       "over a change in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memory_versions; DELETE FROM memories; DELETE FROM events");
    import(kClaudeFile);
    // Replacing the file after import() makes the stored hash, which is over kClaudeFile,
    // mismatch, so the parse-and-compare step decides.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.file;
    write_back_memory_with(store_.conn, memory_after_edit(), options_);
    EXPECT_EQ(versions(), c.expected_versions);
    EXPECT_EQ(store_.events(),
              std::vector<std::string>{"written_back|m00000001|7|-|" + c.expected_detail});
    // Both cases end with the same file, since the write-back replaces it whether or not a version
    // was kept.
    EXPECT_EQ(read_file(file_), holds_edit);
    EXPECT_EQ(stored_hash(), source_hash(holds_edit));
  }
}

TEST_F(WriteBack, RetriesARefusedRenameOnlyWhilePermissionIsDenied) {
  struct Case {
    const char* name;
    std::deque<int> refusals;
    std::vector<int64_t> expected_sleeps;
    std::string expected_event;  // "" for written_back
  };
  // The error context is "replacing <path>", followed by ": " and the errno text.
  const std::string replacing = "replacing " + file_.string() + ": ";
  // With eleven EACCES refusals, attempts 1 to 10 each wait 50 × attempt ms (50 through 500, 2750
  // ms in all). Attempt 11 reaches kRenameAttempts and fails without a wait. EPERM and EACCES both
  // count as denied, and EXDEV fails on the first attempt.
  const Case cases[] = {
      {"denied on every attempt",
       std::deque<int>(11, EACCES),
       {50, 100, 150, 200, 250, 300, 350, 400, 450, 500},
       replacing + "Permission denied"},
      {"not permitted, then free", {EPERM, EPERM, EACCES}, {50, 100, 150}, ""},
      {"another error is not retried", {EXDEV}, {}, replacing + "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memories; DELETE FROM events");
    // Removes the temporary file a failing case leaves, so the success case can check that none
    // remains.
    fs::remove(temp_file());
    import(kClaudeFile);
    const std::string hash_before = stored_hash();
    refusals_ = c.refusals;
    renames_ = 0;
    sleeps_.clear();
    const store::Memory memory = memory_after_edit();

    write_back_memory_with(store_.conn, memory, options_);

    EXPECT_EQ(sleeps_, c.expected_sleeps);
    // There is one wait between each pair of attempts, so the number of attempts is always one
    // more than the number of waits.
    EXPECT_EQ(renames_, static_cast<int>(c.expected_sleeps.size()) + 1);
    if (c.expected_event.empty()) {
      EXPECT_EQ(store_.events(), std::vector<std::string>{"written_back|m00000001|7|-|-"});
      EXPECT_EQ(read_file(file_), rewrite_memory_file(kClaudeFile, memory, kNow));
      EXPECT_FALSE(fs::exists(temp_file()));
    } else {
      EXPECT_EQ(store_.events(),
                std::vector<std::string>{"write_back_failed|m00000001|7|-|" + c.expected_event});
      // The file and its hash stay as they were; the new content waits in the temporary file.
      EXPECT_EQ(read_file(file_), kClaudeFile);
      EXPECT_EQ(stored_hash(), hash_before);
      // The temporary write succeeded before the rename failed, so the new content sits there. The
      // hash is updated only after the rename, so it keeps its old value.
      EXPECT_EQ(read_file(temp_file()), rewrite_memory_file(kClaudeFile, memory, kNow));
    }
  }
}

// Each case returns before any write or event: a wrong author, no source path, a path that no
// longer resolves, or a text read_memory_text refuses.
TEST_F(WriteBack, LeavesFilesAloneSilentlyWhenThereIsNothingToWrite) {
  struct Case {
    const char* name;
    std::string author;
    bool has_source;
    std::string content;  // "" leaves the file missing; "/" makes it a folder
  };
  const Case cases[] = {
      {"a memory the user created", "user", true, kClaudeFile},
      {"a memory Claude proposed", "claude", true, kClaudeFile},
      {"an imported memory without a source path", "import", false, kClaudeFile},
      {"a deleted memory file", "import", true, ""},
      {"a file that is not UTF-8", "import", true, "---\nname: \xff\xfe\n---\n"},
      {"a folder where the file was", "import", true, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all because the previous case may have left a folder at the file's path.
    fs::remove_all(file_);
    store_.exec("DELETE FROM memories");
    import(kClaudeFile, c.author);
    fs::remove(file_);
    if (c.content == "/") {
      fs::create_directory(file_);
    } else if (!c.content.empty()) {
      std::ofstream(file_, std::ios::binary) << c.content;
    }
    store::Memory memory = memory_after_edit();
    // Only the memory passed loses its source path. The row keeps it, and write_back_memory_with
    // looks only at the memory it is given.
    if (!c.has_source) memory.source_path.reset();

    write_back_memory_with(store_.conn, memory, options_);

    // Not one rename attempt, since each case leaves before the temporary file is even written.
    EXPECT_EQ(renames_, 0);
    EXPECT_TRUE(store_.events().empty());
    EXPECT_TRUE(versions().empty());
    EXPECT_FALSE(fs::exists(temp_file()));
    if (c.content != "/" && !c.content.empty()) {
      EXPECT_EQ(read_file(file_), c.content);
    }
  }
}

// A memory file that is a link to a file elsewhere used to let an edit overwrite that file (the
// import stores the link's resolved target as the source path).
TEST_F(WriteBack, NeverWritesThroughALinkToAFileOutsideTheProjectsFolder) {
  // outside lies under the temporary folder but not under projects_, so it passes every check
  // except the projects-folder check.
  const fs::path outside = claude_ / "home" / ".bashrc";
  const fs::path inside = projects_ / "-work-app" / "shared.md";
  const std::string outside_text = "export PATH=/usr/bin\n";
  struct Case {
    const char* name;
    fs::path target;
    bool source_is_link;  // else the source path is the resolved target, as the import stores it
    bool written;
  };
  const Case cases[] = {
      {"source path resolved to a file outside", outside, false, false},
      {"source path is the link itself", outside, true, false},
      {"a link to a file inside the folder", inside, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memories; DELETE FROM events");
    fs::remove(file_);
    fs::create_directories(c.target.parent_path());
    std::ofstream(c.target, std::ios::binary) << outside_text;
    // file_ becomes a link to the target, so fs::canonical on either the link or the target gives
    // the target.
    fs::create_symlink(c.target, file_);
    insert_memory(store_.conn, {.id = "m00000001",
                                .name = "Old name",
                                .project_id = 7,
                                .author = "import",
                                .source_path = (c.source_is_link ? file_ : c.target).string()});
    // The hash of the target's text, so the write-back sees no outside change and the outcome
    // depends only on where the path resolves.
    store_.run("UPDATE memories SET source_hash = ?1", source_hash(outside_text));
    const store::Memory memory = memory_after_edit();

    write_back_memory_with(store_.conn, memory, options_);

    if (c.written) {
      EXPECT_EQ(store_.events(), std::vector<std::string>{"written_back|m00000001|7|-|-"});
      // The write lands on the resolved target, and the rename replaces that path, not the link.
      EXPECT_EQ(read_file(c.target), rewrite_memory_file(outside_text, memory, kNow));
    } else {
      EXPECT_EQ(store_.events(),
                std::vector<std::string>{
                    "write_back_failed|m00000001|7|-|" + fs::canonical(c.target).string() +
                    " is not inside Claude Code's projects folder " + projects_.string()});
      EXPECT_EQ(read_file(c.target), outside_text);
      EXPECT_EQ(renames_, 0);
    }
    // In all three cases the link itself stays a link.
    EXPECT_TRUE(fs::is_symlink(file_));
  }
}

TEST_F(WriteBack, ReplacesALinkPlantedAtTheTemporaryPathInsteadOfFollowingIt) {
  const fs::path victim = claude_ / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "keep me";
  import(kClaudeFile);
  // write_temp_file unlinks whatever stands at the temporary path and then opens it with O_EXCL
  // and O_NOFOLLOW, so the link is replaced and the file it points to is never opened.
  fs::create_symlink(victim, temp_file());
  const store::Memory memory = memory_after_edit();

  write_back_memory_with(store_.conn, memory, options_);

  EXPECT_EQ(store_.events(), std::vector<std::string>{"written_back|m00000001|7|-|-"});
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(file_), rewrite_memory_file(kClaudeFile, memory, kNow));
}

// Each trigger refuses one insert and shows that any failure ends in at most one write_back_failed
// event.
TEST_F(WriteBack, RecordsADatabaseFailureAsWriteBackFailed) {
  struct Case {
    const char* name;
    std::string triggers;
    bool file_written;
    std::vector<std::string> expected_events;
  };
  const Case cases[] = {
      {"the outside version cannot be kept",
       "CREATE TEMP TRIGGER refuse_version BEFORE INSERT ON memory_versions BEGIN "
       "SELECT RAISE(ABORT, 'version refused'); END",
       false,
       {"write_back_failed|m00000001|7|-|version refused"}},
      {"the written_back event cannot be logged",
       "CREATE TEMP TRIGGER refuse_done BEFORE INSERT ON events WHEN new.kind = 'written_back' "
       "BEGIN SELECT RAISE(ABORT, 'event refused'); END",
       true,
       {"write_back_failed|m00000001|7|-|event refused"}},
      {"not even the failure can be logged",
       "CREATE TEMP TRIGGER refuse_all BEFORE INSERT ON events BEGIN "
       "SELECT RAISE(ABORT, 'event refused'); END",
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM memories; DELETE FROM events; DELETE FROM memory_versions");
    import(kClaudeFile);
    // A NULL hash forces the parse. kClaudeFile differs from the edit in name and type, so a
    // version insert is attempted before the file is written.
    store_.run("UPDATE memories SET source_hash = NULL");
    // Temporary triggers on the test connection make the chosen insert fail with the given
    // message, which becomes the event's detail.
    store_.exec(c.triggers);
    const store::Memory memory = memory_after_edit();

    write_back_memory_with(store_.conn, memory, options_);

    // Dropped so that one case's trigger cannot refuse the next case's inserts.
    store_.exec(
        "DROP TRIGGER IF EXISTS refuse_version; DROP TRIGGER IF EXISTS refuse_done; "
        "DROP TRIGGER IF EXISTS refuse_all");
    EXPECT_EQ(store_.events(), c.expected_events);
    // In the second and third cases the rename is already done when the event insert fails, so the
    // file holds the edit even though no written_back event exists.
    EXPECT_EQ(read_file(file_),
              c.file_written ? rewrite_memory_file(kClaudeFile, memory, kNow) : kClaudeFile);
  }
}

// The edit commands hand the write-back itself to update_memory.
static_assert(std::is_convertible_v<decltype(&write_back_memory), store::WriteBack>);

// Round trip: after a real import and an edit through update_memory, the next import compares the
// file against the hash the write-back stored and counts it as unchanged.
TEST_F(WriteBack, AnEditedImportedFileImportsAsUnchangedNextTime) {
  std::ofstream(file_, std::ios::binary) << kClaudeFile;
  ImportCounts first;
  ASSERT_TRUE(import_memory_files(store_.conn, 7, memory_dir_, first).ok());
  ASSERT_EQ(first.added, 1u);
  auto id = store_.conn.query_row("SELECT id FROM memories",
                                  [](const sql::Row& r) { return r.get_text(0); });
  ASSERT_TRUE(id.ok()) << id.error().text();

  // The write-back is handed to update_memory as the callback it runs with its connection and the
  // stored memory.
  auto updated = store::update_memory(store_.conn, *id, {.name = "New name", .type = "feedback"},
                                      [this](store::DbConnection& conn, const store::Memory& m) {
                                        write_back_memory_with(conn, m, options_);
                                      });
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  // update_memory keeps the description and body the import read, so the file matches
  // kClaudeFileEdited exactly.
  EXPECT_EQ(read_file(file_), kClaudeFileEdited);

  ImportCounts second;
  ASSERT_TRUE(import_memory_files(store_.conn, 7, memory_dir_, second).ok());
  // Nothing is added or updated: the program's own write does not count as an outside change.
  EXPECT_EQ(second, (ImportCounts{.unchanged = 1}));
  auto after = store::get_memory(store_.conn, *id);
  ASSERT_TRUE(after.ok() && *after);
  EXPECT_EQ((*after)->name, "New name");
  EXPECT_EQ((*after)->type, "feedback");
}

// Run inside the edit's unit, a write-back that fails still leaves the edit answered and stored,
// with its failure logged beside it.
TEST_F(WriteBack, AFailedWriteBackKeepsTheEditAndItsAnswer) {
  import(kClaudeFile);
  // EXDEV is not retried, so the single refusal fails the write-back on its first attempt.
  refusals_ = {EXDEV};
  auto updated = store::update_memory(store_.conn, "m00000001", {.name = "New name"},
                                      [this](store::DbConnection& conn, const store::Memory& m) {
                                        write_back_memory_with(conn, m, options_);
                                      });
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_EQ(updated->name, "New name");
  // The edit's unit is closed even though the write-back inside it failed.
  EXPECT_FALSE(store_.conn.in_transaction());
  auto stored = store::get_memory(store_.conn, "m00000001");
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->name, "New name");
  // The file is untouched and its hash is still kClaudeFile's, so the next import still sees the
  // file as it was read.
  EXPECT_EQ(read_file(file_), kClaudeFile);
  EXPECT_EQ(stored_hash(), source_hash(kClaudeFile));
  // The edit's event comes first, then the failure, whose detail carries the rename's context and
  // errno text.
  EXPECT_EQ(store_.events(),
            (std::vector<std::string>{
                "edited|m00000001|7|-|-",
                "write_back_failed|m00000001|7|-|replacing " + file_.string() +
                    ": Invalid cross-device link"}));
}

// A scope edit leaves the file as it was and logs no write-back event. A type edit rewrites the
// file.
TEST_F(WriteBack, AnEditOfTheTypeReachesTheFileAndAnEditOfTheScopeDoesNot) {
  import(kClaudeFile);
  const store::WriteBack write_back = [this](store::DbConnection& conn, const store::Memory& m) {
    write_back_memory_with(conn, m, options_);
  };

  auto scoped = store::update_memory(store_.conn, "m00000001", {.scope = "global"}, write_back);
  ASSERT_TRUE(scoped.ok()) << scoped.error().text();
  EXPECT_EQ(read_file(file_), kClaudeFile);

  auto typed = store::update_memory(store_.conn, "m00000001", {.type = "reference"}, write_back);
  ASSERT_TRUE(typed.ok()) << typed.error().text();
  EXPECT_EQ(read_file(file_), rewrite_memory_file(kClaudeFile, *typed, kNow));
  // The type goes into the nested line under metadata and keeps its two-space indent, as in Claude
  // Code's layout.
  EXPECT_NE(read_file(file_).find("\n  type: reference\n"), std::string::npos);
  EXPECT_EQ(store_.events(),
            (std::vector<std::string>{"edited|m00000001|7|-|scope project -> global",
                                      "edited|m00000001|7|-|-", "written_back|m00000001|7|-|-"}));
}

}  // namespace
}  // namespace cairn::intake
