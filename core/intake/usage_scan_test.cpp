#include "core/intake/usage_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/settings.h"
#include "core/store/sqlite_memory.h"
#include "core/util/clock.h"
#include "core/util/paths.h"
#include "tests/support/claude_tree.h"
#include "tests/support/rival_writer.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;
using testing::AssistantUsage;
using testing::ClaudeTree;
using testing::TranscriptBuilder;

// Units closed after `items` files, never by time: a unit's contents then do not depend on the
// machine's speed.
WriteUnits::Limits units_of(size_t items) {
  WriteUnits::Limits limits;
  limits.items = items;
  limits.time = std::chrono::hours(1);
  return limits;
}

constexpr const char* kSession = "0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c41";
constexpr const char* kOther = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr int64_t kNow = 1767355200;  // 2026-01-02T12:00:00Z

AssistantUsage usage(std::string id, int64_t in, int64_t out, int64_t cw = 0, int64_t cr = 0,
                     std::string model = "claude-sonnet-4-5") {
  AssistantUsage u;
  u.message_id = std::move(id);
  u.model = std::move(model);
  u.input = in;
  u.output = out;
  u.cache_write = cw;
  u.cache_read = cr;
  return u;
}

class UsageScan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_database(tmp_ / "data");
    ASSERT_TRUE(db.ok()) << db.error().text();
    db_ = std::move(db).value();
  }

  fs::path projects() const { return tree_.projects_dir(); }

  UsageScanCounts scan() {
    auto counts = scan_usage(db_, projects());
    EXPECT_TRUE(counts.ok()) << counts.error().text();
    return counts.ok() ? *counts : UsageScanCounts{};
  }

  // usage_daily as "file|day|model|input|output|cache_write|cache_read|calls", the file relative to
  // the projects folder.
  std::vector<std::string> daily() {
    const std::string base = util::path_text(projects()) + "/";
    auto rows = db_.query_all(
        "SELECT path, day, model, input, output, cache_write, cache_read, calls FROM usage_daily "
        "ORDER BY path, day, model",
        [&](const sql::Row& r) -> Result<std::string> {
          CAIRN_TRY(std::string path, r.get_text(0));
          std::string out = path.starts_with(base) ? path.substr(base.size()) : path;
          for (int i = 1; i < 3; ++i) {
            CAIRN_TRY(std::string text, r.get_text(i));
            out += "|" + text;
          }
          for (int i = 3; i < 8; ++i) {
            CAIRN_TRY(int64_t v, r.get_int(i));
            out += "|" + std::to_string(v);
          }
          return out;
        });
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::string>{};
  }

  // usage_files as "file|dir|session_id|is_sub|mark|scanned_at", file and dir relative as above.
  std::vector<std::string> files() {
    const std::string base = util::path_text(projects()) + "/";
    auto rows = db_.query_all(
        "SELECT path, dir, session_id, is_sub, mark, scanned_at FROM usage_files ORDER BY path",
        [&](const sql::Row& r) -> Result<std::string> {
          std::string out;
          for (int i = 0; i < 6; ++i) {
            if (i) out += "|";
            if (i == 3) {
              CAIRN_TRY(int64_t v, r.get_int(i));
              out += std::to_string(v);
              continue;
            }
            CAIRN_TRY(std::string text, r.get_text(i));
            out += text.starts_with(base) ? text.substr(base.size()) : text;
          }
          return out;
        });
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::string>{};
  }

  int64_t synchronous() {
    return *db_.query_row("PRAGMA synchronous", [](const sql::Row& r) { return r.get_int(0); });
  }

  std::optional<std::string> updated_at() {
    auto v = store::get_setting(db_, "usage_updated_at");
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }

  static std::string mark_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec);
  }

  testing::TempDir tmp_;
  ClaudeTree tree_{tmp_ / "claude"};
  store::DbConnection db_;
  testing::ScopedTz tz_{"UTC-2"};  // two hours ahead of UTC
  FakeClock clock_{std::chrono::system_clock::from_time_t(kNow)};
  ScopedClock scoped_clock_{clock_};
};

// The sample: one session with repeated message ids, a line without id, a "<synthetic>" line, a
// user line naming "output_tokens", CRLF lines, a message late in the UTC day, and a subagent
// transcript.
TEST_F(UsageScan, CountsEachMessageOncePerLocalDayAndModel) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.cwd("/work/alpha").at("2025-03-01T10:00:00Z").user("hello");
  t.assistant("a", usage("msg_a", 1, 10)).assistant("a", usage("msg_a", 2, 25));        // 25 wins
  t.assistant("b", usage("msg_b", 3, 25, 1, 1)).assistant("b", usage("msg_b", 4, 10));  // 25 stays
  t.assistant("c", usage("msg_c", 5, 25)).assistant("c", usage("msg_c", 6, 25, 2, 2));  // later
  t.assistant("no id", usage("", 7, 7));
  t.assistant("synthetic", usage("msg_s", 100, 100, 100, 100, "<synthetic>"));
  t.json({{"type", "user"},
          {"timestamp", "2025-03-01T10:00:00Z"},
          {"message", {{"role", "user"}, {"usage", {{"output_tokens", 1000}}}}}});
  t.crlf().assistant("crlf", usage("msg_d", 1, 1, 0, 0, "claude-opus-4-1")).crlf(false);
  t.at("2025-03-01T23:30:00Z").assistant("late", usage("msg_e", 9, 9));  // 01:30 the next day
  const fs::path main = tree_.write_transcript(folder, t);

  TranscriptBuilder sub(kSession);
  sub.sidechain().at("2025-03-01T11:00:00Z");
  sub.assistant("a", usage("msg_a", 50, 50)).assistant("s", usage("msg_x", 1, 2, 3, 4));
  const fs::path agent = tree_.write_subagent(folder, kSession, "1", sub);

  EXPECT_EQ(scan(), (UsageScanCounts{2, 2}));

  const std::string f = folder.filename().string() + "/";
  const std::string main_file = f + kSession + ".jsonl";
  const std::string sub_file = f + kSession + "/subagents/agent-1.jsonl";
  EXPECT_EQ(daily(), (std::vector<std::string>{
                         main_file + "|2025-03-01|claude-opus-4-1|1|1|0|0|1",
                         main_file + "|2025-03-01|claude-sonnet-4-5|18|82|3|3|4",
                         main_file + "|2025-03-02|claude-sonnet-4-5|9|9|0|0|1",
                         f + kSession + "/subagents/agent-1.jsonl" +
                             "|2025-03-01|claude-sonnet-4-5|51|52|3|4|2",
                     }));
  const std::string dir = folder.filename().string();  // the folder's full path, shown relative
  EXPECT_EQ(
      files(),
      (std::vector<std::string>{
          main_file + "|" + dir + "|" + kSession + "|0|" + mark_of(main) + "|2026-01-02T12:00:00Z",
          sub_file + "|" + dir + "|" + kSession + "|1|" + mark_of(agent) + "|2026-01-02T12:00:00Z",
      }));
  EXPECT_EQ(updated_at(), "2026-01-02T12:00:00Z");
}

TEST_F(UsageScan, SecondScanRereadsNothingButStillStampsTheTime) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  tree_.write_transcript(folder, t);
  EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
  const auto files_before = files();
  const auto daily_before = daily();

  clock_.advance(std::chrono::minutes(15));
  EXPECT_EQ(scan(), (UsageScanCounts{1, 0}));
  EXPECT_EQ(files(), files_before) << "an unchanged file keeps its scanned_at";
  EXPECT_EQ(daily(), daily_before);
  EXPECT_EQ(updated_at(), "2026-01-02T12:15:00Z");
  EXPECT_EQ(synchronous(), 2) << "the connection's own setting comes back";
}

TEST_F(UsageScan, ChangedTranscriptIsReadAgainWhole) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
  const fs::path path = tree_.write_transcript(folder, t);
  ClaudeTree::set_mtime(path, 1740823200);
  scan();

  // Claude Code appends: a later line of the same message replaces the first, a new one adds.
  t.assistant("a", usage("msg_a", 1, 30)).assistant("b", usage("msg_b", 2, 5));
  tree_.write_transcript(folder, t);
  ClaudeTree::set_mtime(path, 1740823260);
  EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
  const std::string file = folder.filename().string() + "/" + kSession + ".jsonl";
  EXPECT_EQ(daily(), (std::vector<std::string>{file + "|2025-03-01|claude-sonnet-4-5|3|35|0|0|2"}));

  // Replaced by a shorter file without usage: its day rows go, its file row stays with the new
  // mark.
  TranscriptBuilder shorter(kSession);
  shorter.at("2025-03-01T10:00:00Z").user("only a prompt");
  tree_.write_transcript(folder, shorter);
  EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
  EXPECT_EQ(daily(), std::vector<std::string>{});
  ASSERT_EQ(files().size(), 1u);
  EXPECT_NE(files()[0].find("|" + mark_of(path) + "|"), std::string::npos) << files()[0];
}

TEST_F(UsageScan, AnotherProcessWritingDuringTheWalkOrBeforeTheWritesFailsNothing) {
  // A read snapshot carried into the write phase (a mark statement left on its row, or the walk's
  // read transaction left open) makes the first write fail with "database is locked"
  // (SQLITE_BUSY_SNAPSHOT) once another process has committed after the read.
  const std::string file_name = std::string(kSession) + ".jsonl";
  int round = 0;
  // "SELECT path, mark": the walk's one read of the stored marks.
  for (const char* moment : {"SELECT path, mark", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(moment);
    const fs::path folder = tree_.folder("/work/alpha");
    TranscriptBuilder t(kSession);
    t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
    const fs::path path = tree_.write_transcript(folder, t);
    ClaudeTree::set_mtime(path, 1740823200 + 120 * round++);
    scan();
    t.assistant("b", usage("msg_b", 2, 5));
    tree_.write_transcript(folder, t);
    ClaudeTree::set_mtime(path, 1740823260 + 120 * round++);

    testing::RivalWriter rival(db_, moment);
    EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
    EXPECT_TRUE(rival.fired());
    EXPECT_TRUE(rival.committed());
    EXPECT_FALSE(db_.in_transaction());
    const std::string file = folder.filename().string() + "/" + file_name;
    EXPECT_EQ(daily(),
              (std::vector<std::string>{file + "|2025-03-01|claude-sonnet-4-5|3|15|0|0|2"}));
  }
}

TEST_F(UsageScan, PutsTheConnectionsCheckpointSettingBack) {
  auto checkpoint_pages = [&] {
    return *db_.query_row("PRAGMA wal_autocheckpoint",
                          [](const sql::Row& r) { return r.get_int(0); });
  };
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
  tree_.write_transcript(folder, t);
  for (int64_t before : {1000, 250, 0, 50000}) {
    ASSERT_TRUE(db_.exec("PRAGMA wal_autocheckpoint=" + std::to_string(before)).ok());
    scan();
    EXPECT_EQ(checkpoint_pages(), before);
  }
}

TEST_F(UsageScan, SameSizeAndTimeCountsAsUnchanged) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 1));
  const fs::path path = tree_.write_transcript(folder, t);
  ClaudeTree::set_mtime(path, 1740823200);
  scan();
  TranscriptBuilder same_size(kSession);
  same_size.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 9));
  tree_.write_transcript(folder, same_size);
  ClaudeTree::set_mtime(path, 1740823200);
  EXPECT_EQ(scan(), (UsageScanCounts{1, 0}));
  EXPECT_NE(daily().at(0).find("|1|1|0|0|1"), std::string::npos) << daily().at(0);
}

TEST_F(UsageScan, LastLineWithoutNewlineCounts) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z")
      .assistant("a", usage("msg_a", 1, 2))
      .assistant("b", usage("msg_b", 3, 4));
  std::string text = t.text();
  text.pop_back();  // Claude Code is still writing the last line
  ClaudeTree::write_file(folder / (std::string(kSession) + ".jsonl"), text);
  scan();
  EXPECT_EQ(daily(), (std::vector<std::string>{"-work-alpha/" + std::string(kSession) +
                                               ".jsonl|2025-03-01|claude-sonnet-4-5|4|6|0|0|2"}));
}

TEST_F(UsageScan, DeletedTranscriptKeepsItsRows) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  const fs::path path = tree_.write_transcript(folder, t);
  scan();
  const auto files_before = files();
  const auto daily_before = daily();
  fs::remove(path);
  EXPECT_EQ(scan(), (UsageScanCounts{0, 0}));
  EXPECT_EQ(files(), files_before);
  EXPECT_EQ(daily(), daily_before);
}

TEST_F(UsageScan, SkipsTemporaryAndScratchFolders) {
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  for (const char* name :
       {"-tmp-x", "-private-tmp-x", "-var-folders-ab-T", "-private-var-folders-ab",
        "-Users-me-Library-Application-Support-Claude-scratch-workspaces-1",
        "C--Users-me-AppData-Local-Temp-x",
        "C--Users-me-AppData-Roaming-Claude-scratch-workspaces-1"}) {
    tree_.write_transcript(tree_.folder_named(name), t);
  }
  // Folders mapped by the import: a scratch working directory skips it, any other does not.
  const fs::path scratch = tree_.folder_named("-work-scratchy");
  const fs::path mapped = tree_.folder_named("-work-mapped");
  const fs::path unmapped = tree_.folder_named("-work-unmapped");
  for (const fs::path& f : {scratch, mapped, unmapped}) tree_.write_transcript(f, t);
  ASSERT_TRUE(
      db_.execute("INSERT INTO native_dirs (dir, cwd) VALUES (?1, ?2), (?3, ?4), (?5, NULL)",
                  util::path_text(scratch), "/tmp/work", util::path_text(mapped), "/work/mapped",
                  util::path_text(unmapped))
          .ok());

  EXPECT_EQ(scan(), (UsageScanCounts{2, 2}));
  const auto rows = daily();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with("-work-mapped/")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("-work-unmapped/")) << rows[1];
}

TEST_F(UsageScan, StoredWorkingDirectoryThatIsNotTextFailsTheScanAsItsLookupDoes) {
  // The folders' working directories are read at once before the walk; a stored one that is
  // neither text nor null must still fail the scan as its lookup does, not be taken for "not
  // scratch", while a folder whose stored row is no text key is simply not found.
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  const fs::path odd = tree_.folder_named("-work-odd");
  tree_.write_transcript(odd, t);
  ASSERT_TRUE(
      db_.execute("INSERT INTO native_dirs (dir, cwd) VALUES (?1, X'35'), (CAST(?2 AS BLOB), "
                  "'/tmp/x')",
                  util::path_text(odd), util::path_text(tree_.folder_named("-work-blob")))
          .ok());
  auto failed = scan_usage(db_, projects());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("Text"), std::string::npos) << failed.error().text();

  ASSERT_TRUE(db_.exec("UPDATE native_dirs SET cwd = NULL WHERE cwd = X'35'").ok());
  tree_.write_transcript(tree_.folder_named("-work-blob"), t);
  EXPECT_EQ(scan(), (UsageScanCounts{2, 2})) << "a key stored as a blob matches no folder";
}

// The walk lists files while they are read and written: the rows still go in exactly in the
// walk's order (usage_files' rowids follow the listing: folders in listing order, in each the
// entries in listing order, a session folder's subagents where the folder is listed).
TEST_F(UsageScan, WritesFilesInTheWalksOrderWhileTheWalkGoesOn) {
  testing::TreeSpec spec;
  spec.folders = 12;
  spec.sessions_per_folder = 40;
  spec.lines_per_session = 2;
  spec.subagents_per_session = 1;
  spec.memories_per_folder = 0;
  testing::generate_tree(tree_, spec);
  std::vector<std::string> listed;
  for (const auto& folder : fs::directory_iterator(projects())) {
    for (const auto& e : fs::directory_iterator(folder.path())) {
      if (e.is_directory()) {
        const fs::path subagents = e.path() / "subagents";
        if (!fs::is_directory(subagents)) continue;
        for (const auto& f : fs::directory_iterator(subagents)) {
          listed.push_back(util::path_text(f.path()));
        }
      } else if (e.path().extension() == ".jsonl") {
        listed.push_back(util::path_text(e.path()));
      }
    }
  }
  ASSERT_GT(listed.size(), WriteUnits::kMaxItems) << "enough files for several units";
  EXPECT_EQ(scan(), (UsageScanCounts{listed.size(), listed.size()}));
  auto stored = db_.query_all("SELECT path FROM usage_files ORDER BY rowid",
                              [](const sql::Row& r) { return r.get_text(0); });
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(*stored, listed);
  auto days =
      db_.query_all("SELECT d.path FROM usage_daily d GROUP BY d.path ORDER BY MIN(d.rowid)",
                    [](const sql::Row& r) { return r.get_text(0); });
  ASSERT_TRUE(days.ok()) << days.error().text();
  std::vector<std::string> with_usage;
  for (const std::string& path : listed) {
    if (std::find(days->begin(), days->end(), path) != days->end()) with_usage.push_back(path);
  }
  EXPECT_EQ(*days, with_usage) << "each file's day rows follow the walk too";
  EXPECT_GT(days->size(), listed.size() / 2);
}

TEST_F(UsageScan, TakesOnlySessionTranscripts) {
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  const fs::path folder = tree_.folder("/work/alpha");
  struct Entry {
    std::string name;
    bool taken;
  };
  const std::vector<Entry> entries = {
      {"0b5f3c9e6a474c1e9d2a3f8e7b6a5c41.jsonl", true},               // simple form
      {"{0B5F3C9E-6A47-4C1E-9D2A-3F8E7B6A5C42}.jsonl", true},         // braced, capitals
      {"urn:uuid:0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c43.jsonl", true},  // URN
      {"notes.jsonl", false},
      {"0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c44.JSONL", false},
      {"0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c45.jsonl.bak", false},
      {"0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c4.jsonl", false},  // one digit short
      {"0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c46", false},       // no extension
  };
  for (const auto& e : entries) tree_.write_transcript(folder, t, e.name);
  // A subagent file needs only the extension; a session folder without subagents gives nothing.
  tree_.write_subagent(folder, kOther, "x", t);
  ClaudeTree::write_file(folder / kOther / "subagents" / "agent-y.JSONL", t.text());
  ClaudeTree::write_file(folder / kOther / "subagents" / "agent-z.jsonl.tmp", t.text());
  fs::create_directories(folder / "1b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c41");
  // A stray file and a folder whose name is not UTF-8 in the projects folder.
  ClaudeTree::write_file(projects() / "stray.jsonl", t.text());
  tree_.write_transcript(tree_.folder_named("bad-\xff-name"), t);

  size_t taken = 0;
  for (const auto& e : entries) taken += e.taken;
  EXPECT_EQ(scan(), (UsageScanCounts{taken + 1, taken + 1}));
  std::vector<std::string> paths;
  for (const auto& row : files())
    paths.push_back(row.substr(row.find('/') + 1, row.find('|') - row.find('/') - 1));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "0b5f3c9e6a474c1e9d2a3f8e7b6a5c41.jsonl",
                       std::string(kOther) + "/subagents/agent-x.jsonl",
                       "urn:uuid:0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c43.jsonl",
                       "{0B5F3C9E-6A47-4C1E-9D2A-3F8E7B6A5C42}.jsonl",
                   }));
}

TEST_F(UsageScan, StoresPathsAsTheFileSystemJoinsThemAndFindsThemAgain) {
  // The walk builds its paths as text: each must be the key that joining the projects folder as
  // given, the folder and the file with std::filesystem::path gives (made valid UTF-8), or a
  // rescan would read every file again and earlier rows would be orphaned.
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  const fs::path folder = tree_.folder("/work/alpha");
  tree_.write_transcript(folder, t);
  tree_.write_subagent(folder, kSession, "x", t);
  ClaudeTree::write_file(folder / kSession / "subagents" / "agent-\xff.jsonl", t.text());
  const std::string projects_text = projects().native();
  struct Case {
    const char* name;
    fs::path projects;
  };
  const Case cases[] = {
      {"as made", projects()},
      {"with a trailing separator", fs::path(projects_text + "/")},
      {"with a dot", projects().parent_path() / "." / projects().filename()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = store::open_database(tmp_ / fmt::format("case{}", n++));
    ASSERT_TRUE(db.ok()) << db.error().text();
    auto first = scan_usage(*db, c.projects);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, (UsageScanCounts{3, 3}));
    const fs::path f = c.projects / folder.filename();
    std::vector<std::string> expected = {
        util::path_text(f / (std::string(kSession) + ".jsonl")) + "|" + util::path_text(f),
        util::path_text(f / kSession / "subagents" / "agent-\xff.jsonl") + "|" + util::path_text(f),
        util::path_text(f / kSession / "subagents" / "agent-x.jsonl") + "|" + util::path_text(f),
    };
    std::sort(expected.begin(), expected.end());
    auto stored = db->query_all("SELECT path || '|' || dir FROM usage_files ORDER BY path",
                                [](const sql::Row& r) { return r.get_text(0); });
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    EXPECT_EQ(*stored, expected);
    auto again = scan_usage(*db, c.projects);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, (UsageScanCounts{3, 0}));
  }
}

// Subagent files whose names differ only in bytes that are not UTF-8 share one stored key, and so
// does a name that already holds the replacement character those bytes become. The file the walk
// meets last holds the key, as if each had been scanned alone in turn: the scan neither fails on
// the shared key nor keeps rows of two files, whichever of them comes first.
TEST_F(UsageScan, FilesSharingOneKeyLeaveTheLastOnesRows) {
  const fs::path folder = tree_.folder("/work/alpha");
  const fs::path subagents = folder / kSession / "subagents";
  const std::string key =
      folder.filename().string() + "/" + kSession + "/subagents/agent-\xef\xbf\xbd.jsonl";
  struct Case {
    const char* name;
    std::vector<std::string> suffixes;  // each file is "agent-<suffix>.jsonl"
  };
  const Case cases[] = {
      {"two names not UTF-8", {"\xfe", "\xff"}},
      {"the replacement character and a name not UTF-8", {"\xef\xbf\xbd", "\xff"}},
      {"three names", {"\xfe", "\xef\xbf\xbd", "\xff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(subagents);
    // File k's usage is k + 1 input tokens on 2025-03-01, and k + 1 output tokens on 2025-03-02
    // for every other file, so that each file's rows differ from the others' in count and sums.
    std::map<fs::path, std::vector<std::string>> rows_of;
    for (size_t k = 0; k < c.suffixes.size(); ++k) {
      const fs::path name = subagents / ("agent-" + c.suffixes[k] + ".jsonl");
      const auto n = static_cast<int64_t>(k + 1);
      TranscriptBuilder t(kSession);
      t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a" + std::to_string(k), n, 1));
      std::vector<std::string> rows = {key + "|2025-03-01|claude-sonnet-4-5|" + std::to_string(n) +
                                       "|1|0|0|1"};
      if (k % 2 == 0) {
        t.at("2025-03-02T10:00:00Z").assistant("b", usage("msg_b" + std::to_string(k), 0, n));
        rows.push_back(key + "|2025-03-02|claude-sonnet-4-5|0|" + std::to_string(n) + "|0|0|1");
      }
      ClaudeTree::write_file(name, t.text());
      ClaudeTree::set_mtime(name, 1740823200 + static_cast<int64_t>(k) * 60);
      rows_of[name] = rows;
    }
    // The order in which the folder lists the names decides which one the walk meets last.
    std::vector<fs::path> listed;
    for (const auto& e : fs::directory_iterator(subagents)) listed.push_back(e.path());
    ASSERT_EQ(listed.size(), c.suffixes.size());

    for (size_t items : {size_t{1}, WriteUnits::kMaxItems}) {
      SCOPED_TRACE(items);
      ASSERT_TRUE(db_.exec("DELETE FROM usage_files").ok());
      auto counts = scan_usage_in_units(db_, projects(), units_of(items));
      ASSERT_TRUE(counts.ok()) << counts.error().text();
      EXPECT_EQ(*counts, (UsageScanCounts{c.suffixes.size(), c.suffixes.size()}));
      EXPECT_EQ(daily(), rows_of[listed.back()]);
      const std::vector<std::string> stored = files();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_NE(stored[0].find("|" + mark_of(listed.back()) + "|"), std::string::npos) << stored[0];
    }
  }
}

// A file the walk found without a stored row may have been written by another process before the
// scan's writes begin: its rows are then replaced by the scan's, not kept beside them, and the
// scan does not fail on them.
TEST_F(UsageScan, FileWrittenByAnotherProcessAfterTheWalkGetsTheScansRows) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  const fs::path path = tree_.write_transcript(folder, t);
  const std::string key = util::path_text(path);
  const std::string file = folder.filename().string() + "/" + kSession + ".jsonl";
  struct Case {
    const char* name;
    std::vector<const char*> days;  // the other process's day rows for the file
  };
  const Case cases[] = {
      {"the same day", {"2025-03-01"}},
      {"other days only", {"2025-02-27", "2025-02-28"}},
      {"a file row alone", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.exec("DELETE FROM usage_files").ok());
    std::string rival = fmt::format(
        "BEGIN IMMEDIATE; INSERT INTO usage_files (path, dir, session_id, is_sub, mark, "
        "scanned_at) VALUES ('{}', 'elsewhere', 'other', 1, '0:0', 'then');",
        key);
    for (const char* day : c.days) {
      rival += fmt::format(
          "INSERT INTO usage_daily VALUES ('{}', '{}', 'claude-sonnet-4-5', 9, 9, 9, 9, 9);", key,
          day);
    }
    rival += "COMMIT;";
    testing::RivalWriter writer(db_, "BEGIN IMMEDIATE", rival);
    EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
    EXPECT_TRUE(writer.committed());
    EXPECT_EQ(daily(),
              (std::vector<std::string>{file + "|2025-03-01|claude-sonnet-4-5|1|2|0|0|1"}));
    EXPECT_EQ(files(),
              (std::vector<std::string>{file + "|" + folder.filename().string() + "|" + kSession +
                                        "|0|" + mark_of(path) + "|2026-01-02T12:00:00Z"}));
  }
}

// Only regular files are opened: reading a FIFO under a transcript's name would block the scan.
TEST_F(UsageScan, CountsButDoesNotOpenAFileThatIsNotRegular) {
  const fs::path folder = tree_.folder("/work/alpha");
  ASSERT_EQ(mkfifo((folder / (std::string(kSession) + ".jsonl")).c_str(), 0600), 0);
  EXPECT_EQ(scan(), (UsageScanCounts{1, 0}));
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(UsageScan, FollowsLinkedFolders) {
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 2));
  ClaudeTree::write_file(tmp_ / "elsewhere" / (std::string(kSession) + ".jsonl"), t.text());
  tree_.link_folder("-work-linked", tmp_ / "elsewhere");
  EXPECT_EQ(scan(), (UsageScanCounts{1, 1}));
  EXPECT_EQ(daily(), (std::vector<std::string>{"-work-linked/" + std::string(kSession) +
                                               ".jsonl|2025-03-01|claude-sonnet-4-5|1|2|0|0|1"}));
}

TEST_F(UsageScan, MissingProjectsFolderGivesZeroCountsAndStillStampsTheTime) {
  auto counts = scan_usage(db_, tmp_ / "nowhere" / "projects");
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  EXPECT_EQ(*counts, (UsageScanCounts{0, 0}));
  EXPECT_EQ(updated_at(), "2026-01-02T12:00:00Z");
}

// A count beyond the largest signed 64-bit value once failed the write of its file, and with it
// every later scan before the files listed after it were reached.
TEST_F(UsageScan, HugeCountsNeitherFailTheScanNorWrap) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z");
  t.raw(
      R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":"a","model":"m","usage":{"output_tokens":9223372036854775807,"input_tokens":18446744073709551615}}})");
  t.raw(
      R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":"b","model":"m","usage":{"output_tokens":9223372036854775807,"input_tokens":99999999999999999999999}}})");
  tree_.write_transcript(folder, t);
  TranscriptBuilder other(kOther);
  other.at("2025-03-01T10:00:00Z").assistant("x", usage("msg_x", 1, 1, 0, 0, "m"));
  tree_.write_transcript(folder, other);

  EXPECT_EQ(scan(), (UsageScanCounts{2, 2}));
  const std::string f = folder.filename().string() + "/";
  EXPECT_EQ(daily(), (std::vector<std::string>{
                         f + kSession + ".jsonl|2025-03-01|m|0|9223372036854775807|0|0|2",
                         f + kOther + ".jsonl|2025-03-01|m|1|1|0|0|1",
                     }));
}

TEST_F(UsageScan, LargeTranscriptIsSummedAcrossReads) {
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").pad_to(3 << 20);  // lines of 1 KiB, 20 output tokens each
  tree_.write_transcript(folder, t);
  scan();
  const int64_t lines = static_cast<int64_t>(t.line_count());
  EXPECT_EQ(daily(), (std::vector<std::string>{
                         folder.filename().string() + "/" + kSession +
                         ".jsonl|2025-03-01|claude-sonnet-4-5|" + std::to_string(10 * lines) + "|" +
                         std::to_string(20 * lines) + "|0|0|" + std::to_string(lines)}));
}

TEST_F(UsageScan, PutsTheConnectionsForeignKeySettingBack) {
  auto foreign_keys = [&] {
    return *db_.query_row("PRAGMA foreign_keys", [](const sql::Row& r) { return r.get_int(0); });
  };
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
  tree_.write_transcript(folder, t);
  for (int64_t before : {1, 0, 1}) {
    ASSERT_TRUE(db_.exec("PRAGMA foreign_keys=" + std::to_string(before)).ok());
    scan();
    EXPECT_EQ(foreign_keys(), before);
  }
}

// The scan turns SQLite's zeroing of freed space off while it writes; the connection's own setting,
// FAST included (which a number does not set again), is what it holds afterwards.
TEST_F(UsageScan, PutsTheConnectionsZeroingSettingBack) {
  auto secure_delete = [&] {
    return *db_.query_row("PRAGMA secure_delete", [](const sql::Row& r) { return r.get_int(0); });
  };
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
  tree_.write_transcript(folder, t);
  struct Case {
    const char* set;
    int64_t reads;
  };
  for (const Case& c : {Case{"FAST", 2}, Case{"0", 0}, Case{"1", 1}, Case{"FAST", 2}}) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(db_.exec(std::string("PRAGMA secure_delete=") + c.set).ok());
    ASSERT_EQ(secure_delete(), c.reads);
    scan();
    EXPECT_EQ(secure_delete(), c.reads);
  }
}

// The scan widens the page cache for its writes; the connection's own setting, in KiB or in pages,
// smaller or larger than the scan's, is what it holds afterwards.
TEST_F(UsageScan, PutsTheConnectionsCacheSettingBack) {
  auto cache_size = [&] {
    return *db_.query_row("PRAGMA cache_size", [](const sql::Row& r) { return r.get_int(0); });
  };
  const fs::path folder = tree_.folder("/work/alpha");
  TranscriptBuilder t(kSession);
  t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg_a", 1, 10));
  tree_.write_transcript(folder, t);
  for (int64_t before : {-2000, 100, -1048576, 50000}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(db_.exec("PRAGMA cache_size=" + std::to_string(before)).ok());
    scan();
    EXPECT_EQ(cache_size(), before);
  }
}

// The writing thread's SQLite blocks come from a populated mapping while the scan runs; the
// connection's cache lets go of them at the end, so no mapping outlives the scan (a kept one would
// hold its megabytes for as long as the connection lives), whether the scan wrote much or nothing.
TEST_F(UsageScan, LeavesNoPopulatedMappingBehind) {
  testing::TreeSpec spec;
  spec.folders = 4;
  spec.sessions_per_folder = 30;
  spec.lines_per_session = 40;
  spec.subagents_per_session = 1;
  spec.memories_per_folder = 0;
  testing::generate_tree(tree_, spec);
  const int before = sql::populated_mappings_alive();
  for (const char* pass : {"cold", "nothing changed"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(scan().examined, 240u);
    EXPECT_EQ(sql::populated_mappings_alive(), before);
  }
  EXPECT_GT(daily().size(), 240u) << "the scan wrote rows";
}

// Day rows wait and go in several a statement, in pieces of 64, 32, ..., 1 rows, before their
// unit commits: files of day counts around those sizes, in units of one file, two files and all
// files, store every row once.
TEST_F(UsageScan, DayRowsOfAnyCountGoInWholeBeforeTheirUnitCommits) {
  const fs::path folder = tree_.folder("/work/alpha");
  const int day_counts[] = {1, 63, 64, 65, 130, 7};
  std::vector<std::string> expected;
  for (size_t f = 0; f < std::size(day_counts); ++f) {
    const std::string id = fmt::format("0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c{:02}", f);
    TranscriptBuilder t(id);
    for (int d = 0; d < day_counts[f]; ++d) {
      const std::chrono::year_month_day day{
          std::chrono::sys_days{std::chrono::year{2025} / std::chrono::January / 1} +
          std::chrono::days{d}};
      const std::string date =
          fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
      t.at(date + "T10:00:00Z").assistant("a", usage(fmt::format("msg_{}", d), d + 1, f + 1));
      expected.push_back(fmt::format("{}/{}.jsonl|{}|claude-sonnet-4-5|{}|{}|0|0|1",
                                     folder.filename().string(), id, date, d + 1, f + 1));
    }
    tree_.write_transcript(folder, t);
  }
  std::sort(expected.begin(), expected.end());
  for (size_t items : {size_t{1}, size_t{2}, WriteUnits::kMaxItems}) {
    SCOPED_TRACE(items);
    ASSERT_TRUE(db_.exec("DELETE FROM usage_files").ok());
    auto counts = scan_usage_in_units(db_, projects(), units_of(items));
    ASSERT_TRUE(counts.ok()) << counts.error().text();
    EXPECT_EQ(*counts, (UsageScanCounts{std::size(day_counts), std::size(day_counts)}));
    EXPECT_EQ(daily(), expected);
    EXPECT_FALSE(db_.in_transaction());
    auto orphans = db_.query_row(
        "SELECT count(*) FROM usage_daily WHERE path NOT IN (SELECT path FROM usage_files)",
        [](const sql::Row& r) { return r.get_int(0); });
    ASSERT_TRUE(orphans.ok());
    EXPECT_EQ(*orphans, 0);
  }
}

// A failing write ends the scan and rolls back its write unit: the units committed before it
// stay, the failing file keeps no row at all, no unit is left half-written, the time stamp is not
// moved, and the next scan writes every file. Files are written without a savepoint each, so a
// unit goes back whole; with one file a unit, the files listed before the failing one stay.
TEST_F(UsageScan, DatabaseFailureRollsBackItsUnitAndEndsTheScan) {
  const fs::path folder = tree_.folder("/work/alpha");
  for (int i = 0; i < 6; ++i) {
    const std::string id = "0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c4" + std::to_string(i);
    TranscriptBuilder t(id);
    t.at("2025-03-01T10:00:00Z").assistant("a", usage("msg", 1, 1, 0, 0, i == 3 ? "boom" : "m"));
    tree_.write_transcript(folder, t);
  }
  // The failing file's place in the listing: files listed before it go in earlier units.
  size_t before_failing = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find("5c43.jsonl") != std::string::npos) break;
    ++before_failing;
  }
  struct Case {
    const char* name;
    size_t items;  // files a unit
    size_t kept;   // files whose rows stay after the failure
  };
  const Case cases[] = {
      {"a unit per file", 1, before_failing},
      {"two files a unit", 2, before_failing / 2 * 2},
      {"all in one unit", WriteUnits::kMaxItems, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.exec("DELETE FROM usage_files").ok());
    ASSERT_TRUE(db_.exec("DELETE FROM settings WHERE key = 'usage_updated_at'").ok());
    ASSERT_TRUE(db_.exec("CREATE TEMP TRIGGER fail BEFORE INSERT ON usage_daily "
                         "WHEN NEW.model = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END")
                    .ok());
    auto failed = scan_usage_in_units(db_, projects(), units_of(c.items));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "boom");
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(updated_at(), std::nullopt);
    const auto kept = files();
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(daily().size(), kept.size()) << "every file row written has its day row";
    for (const auto& row : kept) EXPECT_EQ(row.find("5c43.jsonl"), std::string::npos) << row;

    EXPECT_EQ(synchronous(), 2) << "the connection's own setting comes back";
    EXPECT_EQ(*db_.query_row("PRAGMA foreign_keys", [](const sql::Row& r) { return r.get_int(0); }),
              1)
        << "the foreign-key checks come back on";
    EXPECT_EQ(*db_.query_row("PRAGMA cache_size", [](const sql::Row& r) { return r.get_int(0); }),
              -2000)
        << "the page cache's own size comes back";

    ASSERT_TRUE(db_.exec("DROP TRIGGER fail").ok());
    EXPECT_EQ(scan(), (UsageScanCounts{6, 6 - kept.size()}));
    EXPECT_EQ(daily().size(), 6u);
  }
}

// Grouping files into write units changes when rows are committed, never which rows: a cold scan,
// then a rescan after transcripts grew, were added or were replaced, store the same usage_files
// and usage_daily rows whether each file is its own transaction or units hold several.
TEST_F(UsageScan, WriteUnitsStoreTheSameRowsAsOneTransactionAFile) {
  testing::TreeSpec spec;
  spec.folders = 3;
  spec.sessions_per_folder = 6;
  spec.lines_per_session = 900;  // fifteen hours of minutes: most files span two days
  spec.subagents_per_session = 1;
  spec.memories_per_folder = 0;
  const testing::GeneratedTree generated = testing::generate_tree(tree_, spec);
  auto dump = [](store::DbConnection& db) {
    std::string out;
    for (const char* sql :
         {"SELECT path || '|' || dir || '|' || session_id || '|' || is_sub || '|' || mark || '|' "
          "|| "
          "scanned_at FROM usage_files ORDER BY path",
          "SELECT path || '|' || day || '|' || model || '|' || input || '|' || output || '|' || "
          "cache_write || '|' || cache_read || '|' || calls FROM usage_daily ORDER BY rowid"}) {
      auto rows = db.query_all(sql, [](const sql::Row& r) { return r.get_text(0); });
      EXPECT_TRUE(rows.ok()) << rows.error().text();
      if (rows.ok()) {
        for (const std::string& row : *rows) out += row + "\n";
      }
    }
    return out;
  };
  // Changes between the two scans: a transcript grows, one is replaced by a shorter one without
  // usage, and a new one appears.
  auto change_tree = [&] {
    TranscriptBuilder more(generated.transcripts[0].stem().string());
    more.at("2025-01-09T23:30:00Z").assistant("late", usage("late-msg", 5, 7, 1, 2));
    std::ifstream in(generated.transcripts[0], std::ios::binary);
    const std::string grown = std::string(std::istreambuf_iterator<char>(in), {}) + more.text();
    ClaudeTree::write_file(generated.transcripts[0], grown);
    ClaudeTree::set_mtime(generated.transcripts[0], kNow - 60);
    TranscriptBuilder bare(generated.transcripts[1].stem().string());
    bare.user("nothing counted here");
    ClaudeTree::write_file(generated.transcripts[1], bare.text());
    ClaudeTree::set_mtime(generated.transcripts[1], kNow - 60);
    TranscriptBuilder added(kOther);
    added.at("2025-02-01T08:00:00Z").assistant("new", usage("new-msg", 3, 4));
    tree_.write_transcript(generated.folders[2], added);
  };

  struct Case {
    const char* name;
    size_t items;
  };
  const Case cases[] = {{"one transaction a file", 1},
                        {"three files a unit", 3},
                        {"the default units", WriteUnits::kMaxItems}};
  std::vector<std::pair<std::string, std::string>> dumps;  // cold, after the change
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = store::open_database(tmp_ / (std::string("data-") + std::to_string(c.items)));
    ASSERT_TRUE(db.ok()) << db.error().text();
    WriteUnits::Limits limits;
    limits.items = c.items;
    auto cold = scan_usage_in_units(*db, projects(), limits);
    ASSERT_TRUE(cold.ok()) << cold.error().text();
    dumps.emplace_back(dump(*db), "");
  }
  change_tree();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto db = store::open_database(tmp_ / (std::string("data-") + std::to_string(cases[i].items)));
    ASSERT_TRUE(db.ok()) << db.error().text();
    WriteUnits::Limits limits;
    limits.items = cases[i].items;
    auto again = scan_usage_in_units(*db, projects(), limits);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->changed, 3u);
    dumps[i].second = dump(*db);
  }
  for (size_t i = 1; i < dumps.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(dumps[i].first, dumps[0].first) << "cold scan";
    EXPECT_EQ(dumps[i].second, dumps[0].second) << "rescan after changes";
  }
  EXPECT_GT(std::count(dumps[0].first.begin(), dumps[0].first.end(), '\n'), 40)
      << "the tree gives many rows";
  EXPECT_NE(dumps[0].first, dumps[0].second) << "the changes reached the rows";
}

}  // namespace
}  // namespace cairn::intake
