/*
 * Tests catch_up_candidates, catch_up_counts and public_projects_with_links against a real
 * database opened in a temp folder. The ChatsDb fixture inserts projects, chats and memories
 * straight into their tables with SQL, and writes each chat's transcript as a file of 'x' bytes so
 * the stat step in read_candidates finds a real size. Each test builds a few rows with distinct
 * last_active times, which fixes the newest-first order, then checks the ids, folds, totals and
 * sizes returned; the counts test also checks that catch_up_counts matches the totals of the
 * pending and asked lists.
 */
#include "core/intake/chats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/settings.h"
#include "tests/support/temp_dir.h"

// Chats are written with designated initializers naming only what each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cairn::intake {
namespace {

// A database with projects and chats written directly, and transcript files in a temp folder.
class ChatsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_database(tmp_ / "db");
    ASSERT_TRUE(db.ok()) << db.error().text();
    conn_ = std::move(*db);
  }

  // The root gets the name plus a running counter, so every project gets a different root even
  // when two share a name, as in the case-insensitive test; the id comes from last_insert_rowid,
  // which is only meaningful when the insert succeeded.
  int64_t project(const std::string& name, bool is_private = false, bool hidden = false) {
    auto n = conn_.execute(
        "INSERT INTO projects (root, name, private, created_at, hidden_at) VALUES (?1, ?2, ?3, "
        "'2025-01-01T00:00:00Z', ?4)",
        "/src/" + name + std::to_string(++counter_), name, is_private ? 1 : 0,
        hidden ? std::optional<std::string>("2025-01-02T00:00:00Z") : std::nullopt);
    EXPECT_TRUE(n.ok()) << n.error().text();
    return conn_.last_insert_rowid();
  }

  // Each field feeds a sessions column. transcript_bytes 0 leaves transcript_path NULL so the SQL
  // drops the chat, while file_exists false stores a path but writes no file, so only the stat in
  // read_candidates drops it.
  struct Chat {
    std::string id;
    int64_t project = 0;
    std::string last_active;
    std::optional<std::string> title;
    std::optional<std::string> prompt;
    size_t transcript_bytes = 100;  // 0: no transcript path
    bool file_exists = true;
    int tries = 0;
    bool asked = false;
    bool hidden = false;
    // The default start lies before every ideas_since bound the tests set, so a chat passes a
    // pending bound only when a test gives it a later start.
    std::string started = "2025-01-01T00:00:00Z";
  };

  // asked and hidden become fixed timestamps; the query only tests whether ideas_asked_at and
  // hidden_at are NULL.
  void chat(const Chat& c) {
    std::optional<std::string> path;
    if (c.transcript_bytes) {
      auto p = tmp_ / ("t/" + c.id + ".jsonl");
      if (c.file_exists) tmp_.write("t/" + c.id + ".jsonl", std::string(c.transcript_bytes, 'x'));
      path = p.string();
    }
    auto n = conn_.execute(
        "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, last_active_at, "
        "transcript_path, catch_up_tries, ideas_asked_at, hidden_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10)",
        c.id, c.project, c.started, c.title, c.prompt, c.last_active, path, c.tries,
        c.asked ? std::optional<std::string>("2025-02-01T00:00:00Z") : std::nullopt,
        c.hidden ? std::optional<std::string>("2025-02-01T00:00:00Z") : std::nullopt);
    ASSERT_TRUE(n.ok()) << n.error().text();
  }

  // The scope is 'project', one of the three scopes the candidate query lists archived memories
  // from, so 'archived' frees the chat and any other status keeps it out.
  void memory_of(const std::string& chat_id, const std::string& status) {
    auto n = conn_.execute(
        "INSERT INTO memories (id, name, type, scope, status, author, origin_session, created_at, "
        "updated_at) VALUES (?1, 'n', 'project', 'project', ?2, 'claude', ?3, 'x', 'x')",
        "m" + std::to_string(++counter_), status, chat_id);
    ASSERT_TRUE(n.ok()) << n.error().text();
  }

  std::vector<std::string> ids(const CatchUpCandidates& c) {
    std::vector<std::string> out;
    for (const RecentChat& r : c.chats) out.push_back(r.id);
    return out;
  }

  // On error this records a failure and returns an empty value, so the caller's later checks
  // compare against nothing instead of dereferencing a failed Result.
  CatchUpCandidates candidates(CatchUpMode mode, std::optional<std::string> project = std::nullopt,
                               uint64_t limit = kNoLimit) {
    auto r = catch_up_candidates(conn_, project, limit, mode);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : CatchUpCandidates{};
  }

  testing::TempDir tmp_;
  store::DbConnection conn_;
  int counter_ = 0;
};

// The chats arrive newest first, so c1 opens the entry for ("app", "Refactor") and c2 and c3 fold
// into it: repeats 2, total 1. size_kb is 0 because 100 bytes >> 10 is 0.
TEST_F(ChatsDb, RepeatedTitledChatsFoldIntoTheNewest) {
  int64_t p = project("app");
  chat({.id = "c1", .project = p, .last_active = "2025-03-03T00:00:00Z", .title = "Refactor"});
  chat({.id = "c2", .project = p, .last_active = "2025-03-02T00:00:00Z", .title = "Refactor"});
  chat({.id = "c3", .project = p, .last_active = "2025-03-01T00:00:00Z", .title = "Refactor"});

  CatchUpCandidates got = candidates(CatchUpMode::kPending);
  ASSERT_EQ(got.chats.size(), 1u);
  EXPECT_EQ(got.total, 1u);
  EXPECT_EQ(got.chats[0],
            (RecentChat{"c1", "Refactor", "app", false, "2025-03-03T00:00:00Z", 2, 0, false}));
}

// c2 is asked, so fold_repeats gives it a new entry and moves the key's position to it; c3 then
// folds into c2 rather than c1.
TEST_F(ChatsDb, AnAskedChatStartsItsOwnEntryAndOlderRepeatsFoldIntoIt) {
  int64_t p = project("app");
  chat({.id = "c1", .project = p, .last_active = "2025-03-03T00:00:00Z", .title = "Refactor"});
  chat({.id = "c2",
        .project = p,
        .last_active = "2025-03-02T00:00:00Z",
        .title = "Refactor",
        .asked = true});
  chat({.id = "c3", .project = p, .last_active = "2025-03-01T00:00:00Z", .title = "Refactor"});

  CatchUpCandidates got = candidates(CatchUpMode::kRecent);
  EXPECT_EQ(ids(got), (std::vector<std::string>{"c1", "c2"}));
  ASSERT_EQ(got.chats.size(), 2u);
  EXPECT_EQ(got.chats[0].repeats, 0u);
  EXPECT_EQ(got.chats[1].repeats, 1u);
  EXPECT_TRUE(got.chats[1].asked);
  EXPECT_EQ(got.total, 2u);
}

// c1 and c2 have no stored title, so neither folds, but each new entry takes over the key ("app",
// "Hello"); c3 is titled and folds into c2's entry.
TEST_F(ChatsDb, ChatsTitledByTheirPromptNeverFold) {
  int64_t p = project("app");
  chat({.id = "c1", .project = p, .last_active = "2025-03-03T00:00:00Z", .prompt = "Hello"});
  chat({.id = "c2", .project = p, .last_active = "2025-03-02T00:00:00Z", .prompt = "Hello"});
  // A titled chat with the same display title folds into the first entry of that key.
  chat({.id = "c3", .project = p, .last_active = "2025-03-01T00:00:00Z", .title = "Hello"});
  CatchUpCandidates got = candidates(CatchUpMode::kRecent);
  EXPECT_EQ(ids(got), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(got.chats[1].repeats, 1u);
}

// Statuses 'new' and 'pinned' keep a chat out; 'archived' does not. The hidden chat, hidden
// project and missing path are dropped by the SQL, the missing file by stat.
TEST_F(ChatsDb, CandidatesLeaveOutRemovedChatsAndChatsWithKeptIdeas) {
  int64_t p = project("app");
  int64_t hidden_project = project("gone", false, true);
  std::string t = "2025-03-01T00:00:00Z";
  chat({.id = "plain", .project = p, .last_active = "2025-03-09T00:00:00Z", .title = "a"});
  chat({.id = "kept-idea", .project = p, .last_active = t, .title = "b"});
  memory_of("kept-idea", "new");
  chat({.id = "pinned-idea", .project = p, .last_active = t, .title = "c"});
  memory_of("pinned-idea", "pinned");
  chat({.id = "archived-idea", .project = p, .last_active = "2025-03-08T00:00:00Z", .title = "d"});
  memory_of("archived-idea", "archived");
  chat({.id = "hidden-chat", .project = p, .last_active = t, .title = "e", .hidden = true});
  chat({.id = "hidden-project", .project = hidden_project, .last_active = t, .title = "f"});
  chat(
      {.id = "no-transcript", .project = p, .last_active = t, .title = "g", .transcript_bytes = 0});
  chat({.id = "file-gone", .project = p, .last_active = t, .title = "h", .file_exists = false});

  CatchUpCandidates got = candidates(CatchUpMode::kRecent);
  EXPECT_EQ(ids(got), (std::vector<std::string>{"plain", "archived-idea"}));
  EXPECT_EQ(got.total, 2u);
}

// With the bound 2025-02-01, pending needs fewer than 2 tries and a start at or after the bound
// (only fresh); recent drops both limits; asked keeps the tries limit and needs ideas_asked_at.
TEST_F(ChatsDb, ModesBoundTriesTheStartAndAskedChats) {
  int64_t p = project("app");
  chat({.id = "fresh",
        .project = p,
        .last_active = "2025-03-05T00:00:00Z",
        .title = "a",
        .started = "2025-03-05T00:00:00Z"});
  chat({.id = "tried-twice",
        .project = p,
        .last_active = "2025-03-04T00:00:00Z",
        .title = "b",
        .tries = 2,
        .started = "2025-03-04T00:00:00Z"});
  chat({.id = "asked-old",
        .project = p,
        .last_active = "2025-03-03T00:00:00Z",
        .title = "c",
        .asked = true,
        .started = "2025-01-01T00:00:00Z"});

  ASSERT_TRUE(store::set_setting(conn_, "ideas_since", "2025-02-01T00:00:00Z").ok());
  EXPECT_EQ(ids(candidates(CatchUpMode::kPending)), (std::vector<std::string>{"fresh"}));
  EXPECT_EQ(ids(candidates(CatchUpMode::kRecent)),
            (std::vector<std::string>{"fresh", "tried-twice", "asked-old"}));
  EXPECT_EQ(ids(candidates(CatchUpMode::kAsked)), (std::vector<std::string>{"asked-old"}));

  // A blank setting makes ideas_since return no bound, so asked-old, started in January, is
  // pending again.
  ASSERT_TRUE(store::set_setting(conn_, "ideas_since", "").ok());
  EXPECT_EQ(ids(candidates(CatchUpMode::kPending)),
            (std::vector<std::string>{"fresh", "asked-old"}));
}

// The two totals from one read are those of the pending and asked lists, whatever the lower bound:
// a repeat folds only into an entry that passed the same bounds, and a gone transcript counts
// nowhere.
TEST_F(ChatsDb, CountsFromOneReadAreThoseOfThePendingAndAskedLists) {
  // Traced for bound 2025-02-01: r1 starts too early, r2 opens and r3 folds, a1 is too early, a2
  // counts, a-gone has no file, tried has 2 tries, kept has a 'new' memory, prompt counts: 3
  // pending. The asked total ignores the bound: a1 and a2 share a title but, being asked, never
  // fold, giving 2.
  int64_t p = project("app");
  int64_t q = project("lib");
  // Newest first: the newest "Refactor" started before the bound, so within the bound the older one
  // opens its entry and the oldest folds into it.
  chat({.id = "r1", .project = p, .last_active = "2025-03-09T00:00:00Z", .title = "Refactor",
        .started = "2025-01-05T00:00:00Z"});
  chat({.id = "r2", .project = p, .last_active = "2025-03-08T00:00:00Z", .title = "Refactor",
        .started = "2025-02-05T00:00:00Z"});
  chat({.id = "r3", .project = p, .last_active = "2025-03-07T00:00:00Z", .title = "Refactor",
        .started = "2025-02-06T00:00:00Z"});
  chat({.id = "a1", .project = q, .last_active = "2025-03-06T00:00:00Z", .title = "Docs",
        .asked = true, .started = "2025-01-01T00:00:00Z"});
  chat({.id = "a2", .project = q, .last_active = "2025-03-05T00:00:00Z", .title = "Docs",
        .asked = true, .started = "2025-02-10T00:00:00Z"});
  chat({.id = "a-gone", .project = q, .last_active = "2025-03-04T00:00:00Z", .title = "Gone",
        .file_exists = false, .asked = true, .started = "2025-02-10T00:00:00Z"});
  chat({.id = "tried", .project = q, .last_active = "2025-03-03T00:00:00Z", .title = "T",
        .tries = 2, .asked = true, .started = "2025-02-10T00:00:00Z"});
  chat({.id = "kept", .project = q, .last_active = "2025-03-02T00:00:00Z", .title = "K",
        .asked = true, .started = "2025-02-10T00:00:00Z"});
  memory_of("kept", "new");
  // Its shown title "Refactor" matches the r chats' key, but with no stored title it opens its own
  // entry.
  chat({.id = "prompt", .project = p, .last_active = "2025-03-01T00:00:00Z", .prompt = "Refactor",
        .started = "2025-02-20T00:00:00Z"});

  struct Case {
    std::optional<std::string> since;
    CatchUpCounts want;
  };
  const Case cases[] = {
      {std::nullopt, {.pending = 4, .asked = 2}},              // r1 (r2, r3 fold), a1, a2, prompt
      {"", {.pending = 4, .asked = 2}},                        // a blank bound is no bound
      {"2025-02-01T00:00:00Z", {.pending = 3, .asked = 2}},    // r2 (r3 folds), a2, prompt
      {"2025-02-06T00:00:00Z", {.pending = 3, .asked = 2}},    // r3, a2, prompt
      {"2025-02-15T00:00:00Z", {.pending = 1, .asked = 2}},    // prompt
      {"2026-01-01T00:00:00Z", {.pending = 0, .asked = 2}},
  };
  // The setting is only written when a case gives a bound and is never cleared, so the unset case
  // must come first; later cases overwrite the previous bound.
  for (const Case& c : cases) {
    const std::string label = c.since.value_or("(none)");
    if (c.since) {
      ASSERT_TRUE(store::set_setting(conn_, "ideas_since", *c.since).ok());
    }
    auto got = catch_up_counts(conn_);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->pending, c.want.pending) << label;
    EXPECT_EQ(got->asked, c.want.asked) << label;
    EXPECT_EQ(got->pending, candidates(CatchUpMode::kPending).total) << label;
    EXPECT_EQ(got->asked, candidates(CatchUpMode::kAsked).total) << label;
  }
}

TEST_F(ChatsDb, ProjectNamesCompareIgnoringAsciiCase) {
  int64_t upper = project("App");
  int64_t lower = project("app");
  int64_t other = project("other");
  chat({.id = "u", .project = upper, .last_active = "2025-03-02T00:00:00Z", .title = "x"});
  chat({.id = "l", .project = lower, .last_active = "2025-03-01T00:00:00Z", .title = "x"});
  chat({.id = "o", .project = other, .last_active = "2025-03-03T00:00:00Z", .title = "x"});
  for (const char* name : {"app", "APP"}) {
    // Limit 0 empties the list but total still counts every entry; lower() on both sides matches
    // "App" and "app".
    CatchUpCandidates got = candidates(CatchUpMode::kPending, std::string(name), 0);
    EXPECT_TRUE(got.chats.empty()) << name;
    // The fold key is the project's name as stored, so the two projects keep an entry each.
    EXPECT_EQ(got.total, 2u) << name;
  }
}

// 1023 >> 10 gives 0 and 2048 >> 10 gives 2; the limit cut happens after total is taken, so total
// stays 2.
TEST_F(ChatsDb, SizesInKilobytesAndTheLimitCut) {
  int64_t p = project("app");
  chat({.id = "small",
        .project = p,
        .last_active = "2025-03-03T00:00:00Z",
        .title = "a",
        .transcript_bytes = 1023});
  chat({.id = "two",
        .project = p,
        .last_active = "2025-03-02T00:00:00Z",
        .title = "b",
        .transcript_bytes = 2048});
  CatchUpCandidates all = candidates(CatchUpMode::kRecent);
  ASSERT_EQ(all.chats.size(), 2u);
  EXPECT_EQ(all.chats[0].size_kb, 0u);
  EXPECT_EQ(all.chats[1].size_kb, 2u);

  CatchUpCandidates one = candidates(CatchUpMode::kRecent, std::nullopt, 1);
  EXPECT_EQ(ids(one), (std::vector<std::string>{"small"}));
  EXPECT_EQ(one.total, 2u);
}

// a links to b and b to c, so c is reached only by walking through b. Making b private or hidden
// drops it from the public names, which both cuts the chain from a and makes b's own result empty;
// an unknown id is empty too.
TEST_F(ChatsDb, LinkedProjectsAreFoundThroughPublicProjectsOnly) {
  int64_t a = project("a");
  int64_t b = project("b");
  int64_t c = project("c");
  ASSERT_TRUE(
      conn_.execute("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 'x')", a, b)
          .ok());
  ASSERT_TRUE(
      conn_.execute("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 'x')", b, c)
          .ok());

  auto linked = public_projects_with_links(conn_, a);
  ASSERT_TRUE(linked.ok()) << linked.error().text();
  EXPECT_EQ(*linked, (std::vector<ConnectedProject>{{b, "b"}, {c, "c"}}));

  ASSERT_TRUE(conn_.execute("UPDATE projects SET private = 1 WHERE id = ?1", b).ok());
  EXPECT_EQ(*public_projects_with_links(conn_, a), std::vector<ConnectedProject>{});
  EXPECT_EQ(*public_projects_with_links(conn_, b), std::vector<ConnectedProject>{});

  ASSERT_TRUE(
      conn_.execute("UPDATE projects SET private = 0, hidden_at = 'x' WHERE id = ?1", b).ok());
  EXPECT_EQ(*public_projects_with_links(conn_, a), std::vector<ConnectedProject>{});
  EXPECT_EQ(*public_projects_with_links(conn_, 999), std::vector<ConnectedProject>{});
}

// "Alpha" and "alpha" tie once lower-cased, so the id decides and the one created first comes
// first.
TEST_F(ChatsDb, ConnectedProjectsSortByLowerCasedNameThenId) {
  int64_t start = project("start");
  int64_t beta = project("beta");
  int64_t upper = project("Alpha");
  int64_t lower = project("alpha");
  for (int64_t other : {beta, upper, lower}) {
    ASSERT_TRUE(conn_
                    .execute("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 'x')",
                             std::min(start, other), std::max(start, other))
                    .ok());
  }
  auto linked = public_projects_with_links(conn_, start);
  ASSERT_TRUE(linked.ok()) << linked.error().text();
  EXPECT_EQ(*linked,
            (std::vector<ConnectedProject>{{upper, "Alpha"}, {lower, "alpha"}, {beta, "beta"}}));
}

}  // namespace
}  // namespace cairn::intake
