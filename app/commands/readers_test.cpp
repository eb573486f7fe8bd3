#include "app/commands/readers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/home_views.h"
#include "app/commands/inbox_view.h"
#include "app/commands/state.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandFixture;

// A safety net so that a call stuck behind the shared connection fails the test instead of hanging
// it; nothing here asserts anything about time.
constexpr auto kNoHang = 60s;

// The default table plus "hold", which keeps the shared connection until the test lets go.
struct Held {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  CommandTable table() {
    CommandTable t = default_command_table();
    t.add("hold", Where::kCairn, [this](AppState& s, const Args&) -> Result<std::string> {
      return s.cairn.with([this](store::DbConnection&) -> Result<std::string> {
        entered.set_value();
        released.wait();
        return "null";
      });
    });
    return t;
  }
};

void add_proposals(CommandFixture& f, int count) {
  testing::insert_project(f.db, 1, "alpha");
  testing::insert_project(f.db, 2, "beta");
  for (int i = 0; i < count; ++i) {
    testing::insert_memory(f.db,
                           {.id = "p" + std::to_string(i),
                            .name = "Kayak paddle stroke note " + std::to_string(i % 3),
                            .scope = "project",
                            .project_id = 1 + i % 2,
                            .status = i % 4 == 0 ? "reviewed" : "new",
                            .created_at = "2026-01-0" + std::to_string(1 + i % 9) + "T00:00:00Z"});
  }
}

// The answer the command gave when it read on the shared connection, for comparing.
template <class Load, class Write>
std::string on_shared(CommandFixture& f, Load load, Write write) {
  auto value = f.commands->state().cairn.with(load);
  EXPECT_TRUE(value.ok());
  JsonWriter w;
  write(w, *value);
  return w.take();
}

TEST(ReadCommands, AnswerWhileAnotherCallHoldsTheSharedConnection) {
  Held held;
  CommandFixture f(held.table());
  add_proposals(f, 12);
  auto holder = std::async(std::launch::async, [&] { return f.call("hold"); });
  held.entered.get_future().wait();
  for (const char* name : {"inbox", "ideas", "overview", "change_marker"}) {
    auto answer = std::async(std::launch::async, [&f, name] { return f.call(name); });
    ASSERT_EQ(answer.wait_for(kNoHang), std::future_status::ready)
        << name << " waited for the shared connection";
    Answer got = answer.get();
    EXPECT_TRUE(got.ok) << name << ": " << got.json;
  }
  held.release.set_value();
  EXPECT_TRUE(holder.get().ok);
}

TEST(ReadCommands, AnswerTheBytesTheSharedConnectionWouldGive) {
  CommandFixture f;
  add_proposals(f, 40);
  EXPECT_EQ(f.ok("inbox"), on_shared(f, load_inbox, write_inbox));
  views::ThemesMemo themes;
  EXPECT_EQ(f.ok("ideas"),
            on_shared(
                f, [&](store::DbConnection& db) { return load_idea_themes(db, themes); },
                write_idea_themes));
  EXPECT_EQ(f.ok("overview"), on_shared(f, views::build_overview, write_overview));
  EXPECT_EQ(f.ok("change_marker"), on_shared(
                                       f,
                                       [](store::DbConnection& db) {
                                         return db.query_row(
                                             "SELECT COALESCE(MAX(id), 0) FROM events",
                                             [](const sql::Row& row) { return row.get_int(0); });
                                       },
                                       [](JsonWriter& w, int64_t marker) { w.value(marker); }));
}

// The page's drop of a read command: the call ends with the drop's error, and the next call of the
// same command gives what a fresh read gives, after changes made since the kept memos were built.
TEST(ReadCommands, ADroppedCallEndsAndTheNextGivesTheWholeAnswer) {
  CommandFixture f;
  add_proposals(f, 40);
  for (const char* name : {"inbox", "ideas", "overview", "change_marker"}) f.ok(name);
  f.ok("approve", R"({"id":"p1"})");
  testing::insert_memory(f.db,
                         {.id = "late", .name = "Kayak paddle stroke note 1", .status = "new"});
  f.run("UPDATE memories SET name = 'Canoe portage note' WHERE id = 'p2'");
  for (const char* name : {"inbox", "ideas", "overview", "change_marker"}) {
    SCOPED_TRACE(name);
    auto stop = std::make_shared<util::StopFlag>();
    stop->stop();
    std::promise<Answer> done;
    f.commands->dispatch_command(
        name, "{}", [&done](Answer a) { done.set_value(std::move(a)); }, stop);
    EXPECT_EQ(done.get_future().get(), (Answer{false, "\"the call was dropped\""}));
  }
  views::ThemesMemo fresh_themes;
  EXPECT_EQ(f.ok("inbox"), on_shared(f, load_inbox, write_inbox));
  EXPECT_EQ(f.ok("ideas"),
            on_shared(
                f, [&](store::DbConnection& db) { return load_idea_themes(db, fresh_themes); },
                write_idea_themes));
  EXPECT_EQ(f.ok("overview"), on_shared(f, views::build_overview, write_overview));
}

TEST(ReadCommands, SeeWhatAnotherConnectionCommittedBeforeThem) {
  CommandFixture f;
  add_proposals(f, 3);
  EXPECT_EQ(json::parse(f.ok("inbox"))["new"].size(), 2u);
  const size_t opened = f.commands->state().readers.opened();
  // The kept connection read before; it must not answer from a snapshot of that read.
  testing::insert_memory(f.db, {.id = "late", .name = "Late one", .status = "new"});
  EXPECT_EQ(json::parse(f.ok("inbox"))["new"].size(), 3u);
  f.ok("approve", R"({"id":"late"})");
  EXPECT_EQ(json::parse(f.ok("inbox"))["new"].size(), 2u);
  EXPECT_EQ(f.commands->state().readers.opened(), opened)
      << "the connections of the first call serve the calls after it";
}

TEST(ReadCommands, AnswerThePoisonedLockErrorAsTheSharedConnectionDoes) {
  CommandTable t = default_command_table();
  t.add("boom", Where::kCairn, [](AppState& s, const Args&) -> Result<std::string> {
    return s.cairn.with([](store::DbConnection&) -> Result<std::string> {
      throw std::runtime_error("broken invariant");
    });
  });
  CommandFixture f(std::move(t));
  EXPECT_FALSE(f.call("boom").ok);
  for (const char* name : {"inbox", "ideas", "overview", "change_marker"}) {
    EXPECT_EQ(f.error(name), util::json_string(kPoisonedLock)) << name;
  }
}

// Many reads at once, with writes committing on the shared connection and on another connection
// meanwhile: every answer is whole and lists only ideas that exist. Run under the sanitizer build,
// a connection handed to two calls at once or a race on the pool shows here.
TEST(ReadCommands, RunSideBySideWithWritesOnOtherConnections) {
  CommandFixture f;
  add_proposals(f, 30);
  constexpr int kReaders = 6;
  constexpr int kCallsEach = 15;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load() && i < 200; ++i) {
      const std::string id = "w" + std::to_string(i);
      auto written = f.db.execute(
          "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
          "author, created_at, updated_at) VALUES (?1, 'Written meanwhile', '', '', 'project', "
          "'project', 1, 'new', 'claude', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z')",
          id);
      if (!written.ok()) ++failures;
      if (i % 3 == 0 && !f.call("approve", json{{"id", id}}.dump()).ok) ++failures;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < kCallsEach; ++i) {
        const char* name = (r + i) % 2 ? "inbox" : "ideas";
        Answer a = f.call(name);
        if (!a.ok) {
          ADD_FAILURE() << name << ": " << a.json;
          ++failures;
          continue;
        }
        json parsed = json::parse(a.json, nullptr, false);
        const json& list = parsed[std::string(name) == "inbox" ? "new" : "ideas"];
        if (parsed.is_discarded() || !list.is_array() || list.empty()) ++failures;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  done = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  const Readers& pool = f.commands->state().readers;
  EXPECT_LE(pool.idle(), 4u) << "no more idle connections kept than the cap";
  EXPECT_GE(pool.opened(), 1u);
}

TEST(Readers, KeepAConnectionOnlyWhenTheWorkLeftItClean) {
  testing::TempDir dir;
  using Work = std::function<Result<int64_t>(store::DbConnection&)>;
  struct Case {
    const char* name;
    Work work;
    bool kept;
  };
  const Case cases[] = {
      {"a plain read",
       [](store::DbConnection& c) {
         return c.query_row("SELECT 1", [](const sql::Row& r) { return r.get_int(0); });
       },
       true},
      {"an error answered", [](store::DbConnection&) -> Result<int64_t> { return CoreError("no"); },
       true},
      {"a transaction left open",
       [](store::DbConnection& c) -> Result<int64_t> {
         CAIRN_CHECK(c.exec("BEGIN"));
         return c.query_row("SELECT count(*) FROM memories",
                            [](const sql::Row& r) { return r.get_int(0); });
       },
       false},
      {"an exception",
       [](store::DbConnection&) -> Result<int64_t> { throw std::runtime_error("x"); }, false},
  };
  for (const Case& c : cases) {
    Readers readers(dir.path(), 2);
    try {
      (void)readers.with(c.work);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readers.opened(), 1u) << c.name;
    EXPECT_EQ(readers.idle(), c.kept ? 1u : 0u) << c.name;
    // The next call opens a new connection when the last was not kept, and never meets a
    // transaction left open.
    auto in_tx = readers.with(
        [](store::DbConnection& conn) -> Result<bool> { return conn.in_transaction(); });
    ASSERT_TRUE(in_tx.ok()) << c.name;
    EXPECT_FALSE(*in_tx) << c.name;
    EXPECT_EQ(readers.opened(), c.kept ? 1u : 2u) << c.name;
  }
}

TEST(Readers, KeepNoMoreIdleConnectionsThanTheirCap) {
  testing::TempDir dir;
  Readers readers(dir.path(), 2);
  // Four calls at once each take a connection of their own; only two are kept afterwards.
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::atomic<int> inside{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i) {
    calls.emplace_back([&] {
      auto r = readers.with([&](store::DbConnection&) -> Result<int> {
        if (++inside == 4) go.set_value();
        started.wait();
        return 1;
      });
      EXPECT_TRUE(r.ok());
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(readers.opened(), 4u);
  EXPECT_EQ(readers.idle(), 2u);
}

// The resident pages of this process's maps of `file` (smaps' Rss, in KiB).
int64_t mapped_kib(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = std::filesystem::canonical(file).string();
  std::string line;
  bool ours = false;
  int64_t kib = 0;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.find('-') < space && line.find(':') > space) {
      ours = line.size() >= name.size() &&
             line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      kib += std::stoll(line.substr(4));
    }
  }
  return kib;
}

// Fills the database with about 6 MiB of ideas and reads all of it, so that the map holds it.
int64_t read_everything(store::DbConnection& db) {
  auto sum = db.query_row("SELECT sum(length(body)) FROM memories",
                          [](const sql::Row& r) { return r.get_int(0); });
  EXPECT_TRUE(sum.ok());
  return sum.ok() ? *sum : -1;
}

// 1,500 ideas of 4,000 bytes each, about 6 MiB of file.
void fill_with_ideas(const std::filesystem::path& dir) {
  auto db = store::open_database(dir);
  ASSERT_TRUE(db.ok());
  testing::insert_project(*db, 1, "alpha");
  ASSERT_TRUE(db->exec("BEGIN").ok());
  for (int i = 0; i < 1500; ++i)
    testing::insert_memory(*db, {.id = "m" + std::to_string(i),
                                 .body = std::string(4000, static_cast<char>('a' + i % 26)),
                                 .scope = "project",
                                 .project_id = 1});
  ASSERT_TRUE(db->exec("COMMIT").ok());
}

// The bytes the connection's page cache holds.
int64_t cache_bytes(store::DbConnection& db) {
  int now = 0, highest = 0;
  EXPECT_EQ(sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0),
            SQLITE_OK);
  return now;
}

TEST(Readers, GiveBackTheirMapsOfTheFileAndReadTheSameAfterwards) {
  testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(fill_with_ideas(dir.path()));
  const std::filesystem::path file = dir / "cairn.db";
  {
    auto own = store::open_database(dir.path());
    ASSERT_TRUE(own.ok());
    const int64_t before = mapped_kib(file);
    EXPECT_EQ(read_everything(*own), 1500 * 4000);
    ASSERT_GT(mapped_kib(file) - before, 4 * 1024) << "the read went through the map";
    EXPECT_TRUE(release_file_map(*own).ok());
    EXPECT_LE(mapped_kib(file), before + 64) << "the map still holds the file";
    EXPECT_EQ(read_everything(*own), 1500 * 4000) << "the same answer after the release";
    EXPECT_GT(mapped_kib(file) - before, 4 * 1024) << "the next read maps the file again";
  }

  // The readers' connections read without a map: their work runs after another connection's
  // commit, which made a mapped connection fault in every page again (twice the time of a read
  // through the page cache on the large data). Nothing is left for release_maps to give back.
  Readers readers(dir.path(), 4);
  const int64_t before = mapped_kib(file);
  auto sum =
      readers.with([](store::DbConnection& c) -> Result<int64_t> { return read_everything(c); });
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, 1500 * 4000);
  EXPECT_LE(mapped_kib(file) - before, 64) << "the readers' read went through a map";
  readers.release_memory();
  EXPECT_EQ(readers.idle(), 1u) << "the connection is still kept";
}

// After a scan of the whole file each connection's page cache stayed full (2 MB by default) for as
// long as the program ran: the window's reader connections held about 7 MB after its screens had
// read a large store. Both kinds of connection give their caches (and maps) back between reads and
// read the same afterwards, on the same connection.
TEST(Readers, GiveBackTheirPageCachesAndReadTheSameAfterwards) {
  testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(fill_with_ideas(dir.path()));
  constexpr int64_t kFull = 1 << 20;  // well under the 2 MB cache a full scan fills
  constexpr int64_t kEmpty = 64 << 10;

  auto own = store::open_database(dir.path());
  ASSERT_TRUE(own.ok());
  const int64_t mapped_before = mapped_kib(dir / "cairn.db");
  EXPECT_EQ(read_everything(*own), 1500 * 4000);
  EXPECT_TRUE(release_idle_memory(*own).ok());
  EXPECT_LE(mapped_kib(dir / "cairn.db"), mapped_before + 64) << "the map still holds the file";
  EXPECT_LT(cache_bytes(*own), kEmpty) << "the mapped connection's cache";
  EXPECT_EQ(read_everything(*own), 1500 * 4000) << "the same answer after the release";

  Readers readers(dir.path(), 4);
  auto scanned = [&](const char* when) {
    auto sizes = readers.with([](store::DbConnection& c) -> Result<std::pair<int64_t, int64_t>> {
      const int64_t held = cache_bytes(c);
      const int64_t sum = read_everything(c);
      return std::pair(held, sum);
    });
    EXPECT_TRUE(sizes.ok()) << when;
    return sizes.ok() ? *sizes : std::pair<int64_t, int64_t>(-1, -1);
  };
  EXPECT_EQ(scanned("first read").second, 1500 * 4000);
  auto [full_after_read, second] = scanned("second read");
  EXPECT_GT(full_after_read, kFull) << "the scan filled the cache";
  readers.release_memory();
  auto [after_release, third] = scanned("read after the release");
  EXPECT_LT(after_release, kEmpty) << "the reader's cache after release_memory";
  EXPECT_EQ(third, 1500 * 4000) << "the same answer after the release";
  EXPECT_EQ(readers.opened(), 1u) << "the same connection read each time";
}

// A kept answer is given again only while nothing was committed since it was read on that
// connection; each case does something between two calls of the same answer and says whether the
// second call must read again.
TEST(Readers, GiveAKeptAnswerAgainOnlyWhileTheFileIsUnchanged) {
  struct Case {
    const char* name;
    std::function<void(Readers&, store::DbConnection& other)> between;
    bool first_fails;
    bool reads_again;
    const char* projects_after;  // the second answer: what the file holds then
  };
  auto commit = [](store::DbConnection& other) {
    ASSERT_TRUE(other
                    .exec("INSERT INTO projects (id, name, root, created_at) VALUES "
                          "(7, 'late', '/late', '2026-01-01T00:00:00Z')")
                    .ok());
  };
  const Case cases[] = {
      {"nothing happened", [](Readers&, store::DbConnection&) {}, false, false, "0"},
      {"another connection committed", [&](Readers&, store::DbConnection& other) { commit(other); },
       false, true, "1"},
      {"another connection only read",
       [](Readers&, store::DbConnection& other) {
         ASSERT_TRUE(other.exec("SELECT count(*) FROM memories").ok());
       },
       false, false, "0"},
      {"another answer was kept meanwhile",
       [](Readers& r, store::DbConnection&) {
         ASSERT_TRUE(r.answer("other", [](store::DbConnection&) -> Result<std::string> {
                        return std::string("[]");
                      }).ok());
       },
       false, false, "0"},
      {"the first read failed", [](Readers&, store::DbConnection&) {}, true, true, "0"},
      {"its connection was closed (work left a transaction open)",
       [](Readers& r, store::DbConnection&) {
         (void)r.with([](store::DbConnection& c) { return c.exec("BEGIN"); });
       },
       false, true, "0"},
      {"another call held its connection, and it came back first",
       [](Readers& r, store::DbConnection&) {
         // Two calls at once: the one on the holder ends first, so the holder lies under the
         // other connection among the idle ones, and must still be the one taken.
         std::promise<void> a_in, a_go, b_in, b_go;
         auto hold = [&](std::promise<void>& in, std::promise<void>& go) {
           return [&r, &in, &go] {
             (void)r.with([&](store::DbConnection&) -> Result<int> {
               in.set_value();
               go.get_future().wait();
               return 1;
             });
           };
         };
         std::thread a(hold(a_in, a_go));
         a_in.get_future().wait();
         std::thread b(hold(b_in, b_go));
         b_in.get_future().wait();
         a_go.set_value();
         a.join();
         b_go.set_value();
         b.join();
       },
       false, false, "0"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    Readers readers(dir.path(), 4);
    int runs = 0;
    bool fail = c.first_fails;
    auto work = [&](store::DbConnection& conn) -> Result<std::string> {
      ++runs;
      if (fail) return CoreError("cannot read");
      CAIRN_TRY(int64_t projects, conn.query_row("SELECT count(*) FROM projects",
                                                 [](const sql::Row& r) { return r.get_int(0); }));
      return std::to_string(projects);
    };
    auto first = readers.answer("x", work);
    EXPECT_EQ(first.ok(), !c.first_fails) << c.name;
    fail = false;
    c.between(readers, *other);
    auto second = readers.answer("x", work);
    ASSERT_TRUE(second.ok()) << c.name;
    EXPECT_EQ(runs, c.reads_again ? 2 : 1) << c.name;
    EXPECT_EQ(*second, c.projects_after) << c.name;
  }
}

// A packed answer is given again byte for byte, without reading again, until the file changes; an
// answer too small to pack stays as it was.
TEST(Readers, GiveAPackedAnswerAgainByteForByte) {
  struct Case {
    const char* name;
    std::string answer;
    bool packs;
  };
  std::string large = "[";
  for (int i = 0; i < 20000; ++i)
    large += fmt::format("{{\"id\":\"m{}\",\"name\":\"Kayak \u00e9t\u00e9 {}\",\"n\":{}}},", i,
                         i % 97, i * 7919 % 10007);
  large.back() = ']';
  const Case cases[] = {
      {"a small answer", "[1,2,3]", false},
      {"an answer of 1 MB", large, true},
      {"text that is not JSON, with zero bytes", std::string(200000, '\0') + large, true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    Readers readers(dir.path(), 4);
    int runs = 0;
    std::string next = c.answer;
    auto work = [&](store::DbConnection&) -> Result<std::string> {
      ++runs;
      return next;
    };
    ASSERT_TRUE(readers.answer("x", work).ok()) << c.name;
    readers.pack_answers();
    EXPECT_EQ(readers.kept_bytes() < c.answer.size() / 2, c.packs) << c.name;
    readers.pack_answers();  // packing again changes nothing
    for (int again = 0; again < 2; ++again) {
      auto got = readers.answer("x", work);
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_TRUE(*got == c.answer) << c.name << ": the answer given again differs";
      EXPECT_EQ(runs, 1) << c.name;
    }
    next = "[]";
    ASSERT_TRUE(other
                    ->exec("INSERT INTO projects (id, name, root, created_at) VALUES "
                           "(7, 'late', '/late', '2026-01-01T00:00:00Z')")
                    .ok());
    auto changed = readers.answer("x", work);
    ASSERT_TRUE(changed.ok()) << c.name;
    EXPECT_EQ(*changed, "[]") << c.name << ": a packed answer outlived a commit";
    EXPECT_EQ(runs, 2) << c.name;
  }
}

// Packed answers leave the heap for files of their own beside cairn.db, each given again byte for
// byte under its own name; where no file can be made there (the directory gone) they stay packed
// in the heap and are given just the same. A commit still makes the next call read again.
TEST(Readers, GiveAnswersMovedOutOfTheHeapAgainByteForByte) {
  struct Case {
    const char* name;
    bool directory_gone;
    bool leaves_heap;
  };
  auto answer_of = [](int seed) {
    std::string text = "[";
    for (int i = 0; i < 20000; ++i)
      text += fmt::format("{{\"id\":\"m{}\",\"n\":{}}},", i * seed, (i + seed) % 97);
    text.back() = ']';
    return text;
  };
  const std::string x = answer_of(3), y = answer_of(7);
  const Case cases[] = {
      {"files made beside the store", false, true},
      {"no directory to make them in", true, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    Readers readers(dir.path(), 4);
    std::map<std::string, int> runs;
    auto work_for = [&](const std::string& name, const std::string* text) {
      return [&runs, name, text](store::DbConnection&) -> Result<std::string> {
        ++runs[name];
        return *text;
      };
    };
    ASSERT_TRUE(readers.answer("x", work_for("x", &x)).ok()) << c.name;
    ASSERT_TRUE(readers.answer("y", work_for("y", &y)).ok()) << c.name;
    const std::filesystem::path away = dir.path().string() + ".away";
    if (c.directory_gone) std::filesystem::rename(dir.path(), away);
    readers.pack_answers();
    if (c.directory_gone) std::filesystem::rename(away, dir.path());
    if (c.leaves_heap) {
      EXPECT_EQ(readers.kept_bytes(), 0u) << c.name;
    } else {
      EXPECT_GT(readers.kept_bytes(), 0u) << c.name;
      EXPECT_LT(readers.kept_bytes(), (x.size() + y.size()) / 2) << c.name;
    }
    for (int again = 0; again < 2; ++again) {
      auto got_y = readers.answer("y", work_for("y", &y));
      auto got_x = readers.answer("x", work_for("x", &x));
      ASSERT_TRUE(got_x.ok() && got_y.ok()) << c.name;
      EXPECT_TRUE(*got_x == x) << c.name << ": x given again differs";
      EXPECT_TRUE(*got_y == y) << c.name << ": y given again differs";
    }
    EXPECT_EQ(runs["x"], 1) << c.name;
    EXPECT_EQ(runs["y"], 1) << c.name;
    EXPECT_EQ(readers.last_answer_size("x"), x.size()) << c.name;
    ASSERT_TRUE(other
                    ->exec("INSERT INTO projects (id, name, root, created_at) VALUES "
                           "(7, 'late', '/late', '2026-01-01T00:00:00Z')")
                    .ok());
    ASSERT_TRUE(readers.answer("x", work_for("x", &x)).ok()) << c.name;
    EXPECT_EQ(runs["x"], 2) << c.name << ": a kept answer outlived a commit";
  }
}

// The size of the last answer kept under a name is what a later read of it is written into: the
// plain size also once the answer is packed, the last one also after the file changed, and none
// for a name never answered or one whose work failed.
TEST(Readers, TellTheSizeOfTheLastAnswerKeptUnderAName) {
  struct Case {
    const char* name;
    std::string answer;
    bool fails;
    bool pack;
    bool commit;
    size_t expected;
  };
  std::string large = "[";
  for (int i = 0; i < 20000; ++i) large += fmt::format("{{\"id\":\"m{}\",\"n\":{}}},", i, i % 97);
  large.back() = ']';
  const Case cases[] = {
      {"a small answer", "[1,2,3]", false, false, false, 7},
      {"a packed answer", large, false, true, false, large.size()},
      {"an answer the file changed under", large, false, false, true, large.size()},
      {"a packed answer the file changed under", large, false, true, true, large.size()},
      {"a failed work", "", true, false, false, 0},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    Readers readers(dir.path(), 4);
    EXPECT_EQ(readers.last_answer_size("x"), 0u) << c.name;
    auto work = [&](store::DbConnection&) -> Result<std::string> {
      if (c.fails) return CoreError("cannot read");
      return c.answer;
    };
    EXPECT_EQ(readers.answer("x", work).ok(), !c.fails) << c.name;
    if (c.pack) {
      readers.pack_answers();
      ASSERT_LT(readers.kept_bytes(), c.answer.size()) << c.name << ": the answer was not packed";
    }
    if (c.commit)
      ASSERT_TRUE(other
                      ->exec("INSERT INTO projects (id, name, root, created_at) VALUES "
                             "(7, 'late', '/late', '2026-01-01T00:00:00Z')")
                      .ok());
    EXPECT_EQ(readers.last_answer_size("x"), c.expected) << c.name;
    EXPECT_EQ(readers.last_answer_size("y"), 0u) << c.name;
  }
}

// An answer given again was once a copy made to its size, so the window, which rewrites a large
// answer in place before the page takes it in, had no room for the escapes and sent it as it was.
// A kept answer, plain or packed, is now given with room for an eighth more.
TEST(Readers, GiveAKeptAnswerAgainWithRoomPastItsEnd) {
  struct Case {
    const char* name;
    std::string answer;
    bool pack;
  };
  std::string large = "[";
  for (int i = 0; i < 20000; ++i) large += fmt::format("{{\"id\":\"m{}\",\"t\":\"…\"}},", i);
  large.back() = ']';
  const Case cases[] = {
      {"a small answer", "[1,2,3]", false},
      {"a large answer", large, false},
      {"a large answer packed", large, true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    Readers readers(dir.path(), 4);
    int reads = 0;
    auto work = [&](store::DbConnection&) -> Result<std::string> {
      ++reads;
      std::string text = c.answer;
      text.shrink_to_fit();
      return text;
    };
    ASSERT_TRUE(readers.answer("x", work).ok()) << c.name;
    if (c.pack) {
      readers.pack_answers();
      ASSERT_LT(readers.kept_bytes(), c.answer.size()) << c.name << ": the answer was not packed";
    }
    Result<std::string> again = readers.answer("x", work);
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(reads, 1) << c.name << ": the kept answer was not given";
    EXPECT_EQ(*again, c.answer) << c.name;
    EXPECT_GE(again->capacity(), c.answer.size() + c.answer.size() / 8) << c.name;
  }
}

// The work of an answer in parts gets distinct connections, each inside a read transaction, that
// all see the snapshot of its start even when another connection commits during the work; after
// it, every connection is kept (none was left in a transaction) and the next call opens none. When
// the lock to begin them together cannot be had, the work reads on one connection instead of
// failing.
TEST(Readers, AnswerInPartsOnConnectionsOfOneSnapshot) {
  struct Case {
    const char* name;
    bool lock_held;
    size_t expected_parts;
  };
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const Case cases[] = {
      {"the lock free", false, std::min<size_t>(3, threads)},
      {"the lock kept by another connection past the busy timeout", true, 1},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    testing::insert_memory(*other, {.id = "first"});
    Readers readers(dir.path(), 4);
    if (c.lock_held) ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok()) << c.name;
    size_t parts = 0;
    auto got = readers.answer("x", 3, [&](std::span<store::DbConnection* const> conns) {
      parts = conns.size();
      std::vector<store::DbConnection*> distinct(conns.begin(), conns.end());
      std::sort(distinct.begin(), distinct.end());
      EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << c.name;
      if (c.lock_held) EXPECT_TRUE(other->exec("ROLLBACK").ok()) << c.name;
      testing::insert_memory(*other, {.id = "during"});
      std::string counts;
      for (store::DbConnection* conn : conns) {
        EXPECT_TRUE(conn->in_transaction()) << c.name;
        auto n = conn->query_row("SELECT count(*) FROM memories",
                                 [](const sql::Row& r) { return r.get_int(0); });
        counts += n.ok() ? std::to_string(*n) : n.error().text();
      }
      return Result<std::string>(counts);
    });
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(parts, c.expected_parts) << c.name;
    EXPECT_EQ(*got, std::string(c.expected_parts, '1')) << c.name;
    // A connection given back inside a transaction would be closed, and the next call open one.
    const size_t opened = readers.opened();
    testing::insert_memory(*other, {.id = "after"});
    ASSERT_TRUE(readers
                    .answer("x", 3,
                            [](std::span<store::DbConnection* const>) {
                              return Result<std::string>(std::string("again"));
                            })
                    .ok())
        << c.name;
    EXPECT_EQ(readers.opened(), opened) << c.name;
  }
}

TEST(Readers, AnswerTheOpeningErrorWhenNoConnectionOpens) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "a-file";
  { std::ofstream(file) << "not a folder"; }
  Readers readers(file, 2);
  auto got = readers.with([](store::DbConnection&) -> Result<int> { return 1; });
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().text().empty());
  EXPECT_EQ(readers.opened(), 0u);
}

// Calls side by side past the cap of idle connections: the connection that holds a kept answer
// stays open (another is closed), so the answer is given again without reading.
TEST(Readers, KeepTheConnectionOfAKeptAnswerWhenMoreComeBackThanTheCap) {
  for (bool holder_back_last : {true, false}) {
    testing::TempDir dir;
    Readers readers(dir.path(), 4);
    int reads = 0;
    auto work = [&](store::DbConnection&) -> Result<std::string> {
      ++reads;
      return std::string("[]");
    };
    ASSERT_TRUE(readers.answer("x", work).ok());
    // Five calls at once: the first takes the only idle connection, the holder.
    constexpr size_t kCalls = 5;
    std::vector<std::promise<void>> ins(kCalls), go(kCalls);
    std::vector<std::thread> calls;
    for (size_t i = 0; i < kCalls; ++i) {
      calls.emplace_back([&, i] {
        (void)readers.with([&](store::DbConnection&) -> Result<int> {
          ins[i].set_value();
          go[i].get_future().wait();
          return 1;
        });
      });
      ins[i].get_future().wait();
    }
    EXPECT_EQ(readers.opened(), kCalls);
    for (size_t k = 0; k < kCalls; ++k) {
      const size_t i = holder_back_last ? (k + 1) % kCalls : k;
      go[i].set_value();
      calls[i].join();
    }
    EXPECT_EQ(readers.idle(), 4u) << holder_back_last;
    ASSERT_TRUE(readers.answer("x", work).ok());
    EXPECT_EQ(reads, 1) << "the holder back " << (holder_back_last ? "last" : "first");
  }
}

// A call for an answer that is being read waits for that read and gives its kept text, unless
// a commit landed after the read began: then it reads again and sees the commit.
TEST(Readers, ReadAnAnswerOnceForTheCallsThatComeWhileItIsRead) {
  struct Case {
    const char* name;
    bool commit_during_first_read;
    int reads;
    const char* second;  // the second call's answer: the projects the file held when it read
  };
  const Case cases[] = {
      {"the file unchanged", false, 1, "0"},
      {"another connection committed during the first read", true, 2, "1"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto other = store::open_database(dir.path());
    ASSERT_TRUE(other.ok()) << c.name;
    Readers readers(dir.path(), 4);
    std::atomic<int> reads = 0;
    std::promise<void> first_in, first_go;
    std::shared_future<void> go = first_go.get_future().share();
    auto work = [&](store::DbConnection& conn) -> Result<std::string> {
      if (reads.fetch_add(1) == 0) {
        first_in.set_value();
        go.wait();
      }
      CAIRN_TRY(int64_t projects, conn.query_row("SELECT count(*) FROM projects",
                                                 [](const sql::Row& r) { return r.get_int(0); }));
      return std::to_string(projects);
    };
    std::future<Result<std::string>> first =
        std::async(std::launch::async, [&] { return readers.answer("x", work); });
    first_in.get_future().wait();
    if (c.commit_during_first_read) {
      ASSERT_TRUE(other
                      ->exec("INSERT INTO projects (id, name, root, created_at) VALUES "
                             "(7, 'late', '/late', '2026-01-01T00:00:00Z')")
                      .ok())
          << c.name;
    }
    std::future<Result<std::string>> second =
        std::async(std::launch::async, [&] { return readers.answer("x", work); });
    // The second call is under way once it waits for the first read; none is timed.
    while (readers.waiting_reads() == 0 &&
           second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      std::this_thread::yield();
    first_go.set_value();
    Result<std::string> a = first.get();
    Result<std::string> b = second.get();
    ASSERT_TRUE(a.ok() && b.ok()) << c.name;
    EXPECT_EQ(*a, "0") << c.name;
    EXPECT_EQ(*b, c.second) << c.name;
    EXPECT_EQ(reads.load(), c.reads) << c.name;
    EXPECT_EQ(readers.waiting_reads(), 0u) << c.name;
  }
}

// A read whose call was dropped keeps nothing, whatever its work made of the stop (a statement
// ended early, or an answer made all the same), and a call that waited for it reads the answer
// itself on the connections given back.
TEST(Readers, KeepNothingFromAStoppedReadAndLetTheCallWaitingForItReadItself) {
  struct Case {
    const char* name;
    bool stop_in_the_work;  // the work sets the flag itself, after its statement
    bool swallow;           // the work answers whatever its statement gave
  };
  const Case cases[] = {
      {"stopped while the work waits, its statement ended", false, false},
      {"stopped while the work waits, its statement's error dropped", false, true},
      {"stopped once the work has read", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ASSERT_TRUE(store::open_database(dir.path()).ok());
    Readers readers(dir.path(), 4);
    util::StopFlag flag;
    std::atomic<int> reads = 0;
    std::promise<void> first_in, first_go;
    std::shared_future<void> go = first_go.get_future().share();
    auto work = [&](store::DbConnection& conn) -> Result<std::string> {
      const bool first = reads.fetch_add(1) == 0;
      if (first) {
        first_in.set_value();
        go.wait();
      }
      Result<int64_t> n = conn.query_row(
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
          "SELECT count(*) FROM c",
          [](const sql::Row& r) { return r.get_int(0); });
      if (first && c.stop_in_the_work) flag.stop();
      if (!n.ok()) return c.swallow ? Result<std::string>(std::string("partial")) : n.error();
      return std::to_string(*n);
    };
    std::future<Result<std::string>> first =
        std::async(std::launch::async, [&] { return readers.answer("x", work, &flag); });
    first_in.get_future().wait();
    std::future<Result<std::string>> second =
        std::async(std::launch::async, [&] { return readers.answer("x", work); });
    while (readers.waiting_reads() == 0) std::this_thread::yield();
    if (!c.stop_in_the_work) flag.stop();
    first_go.set_value();
    Result<std::string> a = first.get();
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text(), util::kCallDropped);
    Result<std::string> b = second.get();
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_EQ(*b, "100000");
    EXPECT_EQ(reads.load(), 2);
    // The answer kept is the second call's; given again, it is read no more.
    EXPECT_EQ(*readers.answer("x", work), "100000");
    EXPECT_EQ(reads.load(), 2);
    // The stopped read's connection went back clean and reads to the end, the flag still set.
    EXPECT_EQ(readers.opened(), readers.idle());
    Result<std::string> after =
        readers.with([&](store::DbConnection& conn) -> Result<std::string> { return work(conn); });
    ASSERT_TRUE(after.ok()) << after.error().text();
    EXPECT_EQ(*after, "100000");
  }
}

// Stale means: an answer is kept, its connection is free to look, and the file changed since.
TEST(Readers, TellWhetherAKeptAnswerIsStale) {
  testing::TempDir dir;
  auto other = store::open_database(dir.path());
  ASSERT_TRUE(other.ok());
  Readers readers(dir.path(), 4);
  int reads = 0;
  auto work = [&](store::DbConnection& conn) -> Result<std::string> {
    ++reads;
    CAIRN_TRY(int64_t projects, conn.query_row("SELECT count(*) FROM projects",
                                               [](const sql::Row& r) { return r.get_int(0); }));
    return std::to_string(projects);
  };
  int next_id = 1;
  auto commit = [&] {
    ASSERT_TRUE(other
                    ->exec(fmt::format("INSERT INTO projects (id, name, root, created_at) VALUES "
                                       "({0}, 'p{0}', '/p{0}', '2026-01-01T00:00:00Z')",
                                       next_id++))
                    .ok());
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool stale;
  };
  const Step steps[] = {
      {"nothing kept", [] {}, false},
      {"a commit with nothing kept", commit, false},
      {"an answer kept", [&] { ASSERT_TRUE(readers.answer("x", work).ok()); }, false},
      {"another connection only read",
       [&] { ASSERT_TRUE(other->exec("SELECT count(*) FROM projects").ok()); }, false},
      {"another connection committed", commit, true},
      {"asked again after looking: the stale answer is read again",
       [&] {
         ASSERT_EQ(*readers.answer("x", work), "2");
         EXPECT_EQ(reads, 2);
       },
       false},
      {"another name was kept and committed over",
       [&] {
         ASSERT_TRUE(readers.answer("y", work).ok());
         commit();
       },
       true},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(readers.kept_answer_stale("x"), step.stale) << step.what;
  }
  // While the connection that holds the answer is busy, nothing is known; nothing is read.
  std::promise<void> in, release;
  std::thread holder([&] {
    (void)readers.with([&](store::DbConnection&) -> Result<int> {
      in.set_value();
      release.get_future().wait();
      return 1;
    });
  });
  in.get_future().wait();
  // Every other idle connection is taken too, so the holder is the one in use whichever it is.
  std::vector<std::promise<void>> ins(3), releases(3);
  std::vector<std::thread> others;
  for (size_t i = 0; i < 3; ++i) {
    others.emplace_back([&, i] {
      (void)readers.with([&](store::DbConnection&) -> Result<int> {
        ins[i].set_value();
        releases[i].get_future().wait();
        return 1;
      });
    });
    ins[i].get_future().wait();
  }
  EXPECT_FALSE(readers.kept_answer_stale("x")) << "its connection in use";
  release.set_value();
  holder.join();
  for (auto& r : releases) r.set_value();
  for (auto& t : others) t.join();
  EXPECT_TRUE(readers.kept_answer_stale("x")) << "its connection back";
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace cairn::commands
