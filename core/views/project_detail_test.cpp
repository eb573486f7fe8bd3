/*
 * Tests build_project_detail and origin_chat_labels against a TestStore filled with plain SQL
 * rows. Small helpers insert projects with their topics, chats as rows of the sessions table, and
 * memory rows. Each test builds the record for one project and checks one part of it against
 * values traced from those rows. The fixture unsets CAIRNSTONE_BRIEFING_CHARS through ScopedEnv
 * for every test. ScopedTz fixes the zone in which chat labels show local start times.
 */
#include "core/views/project_detail.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/memory_rows.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/store_rows.h"

namespace cairn::views {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::MemoryRow;
using cairn::testing::ScopedEnv;
using cairn::testing::ScopedTz;
using cairn::testing::TestStore;
using store::Memory;

// Each project's root is "/work/" plus its name, and every project shares one fixed created_at.
// Privacy is stored as 1 or 0, and one project_topics row is added per topic.
void add_project(TestStore& db, int64_t id, const std::string& name, bool is_private = false,
                 const std::vector<std::string>& topics = {}) {
  db.run(
      "INSERT INTO projects (id, root, name, private, created_at) "
      "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00Z')",
      id, "/work/" + name, name, is_private ? 1 : 0);
  for (const std::string& t : topics) {
    db.run("INSERT INTO project_topics (project_id, topic) VALUES (?1, ?2)", id, t);
  }
}

// One sessions row whose defaults put the chat in project 1 at a fixed start, with no title,
// prompt or activity, and not hidden. A test then names only the columns its case turns on.
struct ChatRow {
  std::string id;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> first_prompt = std::nullopt;
  std::string started_at = "2026-01-01T00:00:00Z";
  std::optional<std::string> last_active_at = std::nullopt;
  std::optional<int64_t> project_id = 1;
  std::optional<std::string> hidden_at = std::nullopt;
};

// Only these seven columns are inserted, so a test that needs ended_at or briefing_tokens sets
// them with an UPDATE afterwards.
void add_chat(TestStore& db, const ChatRow& c) {
  db.run(
      "INSERT INTO sessions (id, project_id, started_at, last_active_at, title, first_prompt, "
      "hidden_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      c.id, c.project_id, c.started_at, c.last_active_at, c.title, c.first_prompt, c.hidden_at);
}

MemoryRow row(std::string id, std::string status, std::optional<int64_t> project_id = 1) {
  MemoryRow m;
  // The name is built before id is moved from; in the other order it would read a moved-from
  // string.
  m.name = "name " + id;
  m.id = std::move(id);
  m.scope = "project";
  m.status = std::move(status);
  m.project_id = project_id;
  return m;
}

// Like row, but topic-scoped with the given topic; the status is "reviewed" unless a case needs a
// proposal or an archived idea.
MemoryRow topic_row(std::string id, std::optional<int64_t> project_id, std::string topic,
                    std::string status = "reviewed") {
  MemoryRow m = row(std::move(id), std::move(status), project_id);
  m.scope = "topic";
  m.topic = std::move(topic);
  return m;
}

std::vector<std::string> ids_of(const std::vector<Memory>& memories) {
  std::vector<std::string> out;
  for (const Memory& m : memories) out.push_back(m.id);
  return out;
}

class ProjectDetailTest : public ::testing::Test {
 protected:
  // Unset so the briefing is built without that variable from the running process.
  ProjectDetailTest() { env_.unset("CAIRNSTONE_BRIEFING_CHARS"); }
  TestStore db;

 private:
  ScopedEnv env_;
};

TEST_F(ProjectDetailTest, SplitsProposalsNewestFirstAndLabelsTheirChats) {
  // In a POSIX TZ string the sign is reversed, so "UTC-2" reads 10:05Z as 12:05, and 23:30Z on
  // 03-02 as 01:30 on 03-03, across the date.
  ScopedTz tz("UTC-2");  // two hours ahead of UTC
  add_project(db, 1, "demo");
  add_chat(db,
           {.id = "chat-a-0001", .title = "Fix the build", .started_at = "2026-03-01T10:05:00Z"});
  add_chat(db,
           {.id = "chat-b-0002", .title = "Fix the build", .started_at = "2026-03-02T23:30:00Z"});
  // No title, so the label comes from the first prompt, and only its first line: "Write docs".
  add_chat(db, {.id = "chat-c-0003", .first_prompt = "Write docs\nplease"});
  // Shares the title with chats a and b, but its start does not read as RFC 3339, so its label
  // keeps the bare title.
  add_chat(db, {.id = "chat-d-0004", .title = "Fix the build", .started_at = "not a time"});

  MemoryRow accepted = row("m_acc", "reviewed");
  accepted.updated_at = "2026-04-01T00:00:00Z";
  MemoryRow pinned = row("m_pin", "pinned");
  MemoryRow archived = row("m_arch", "archived");
  insert_memory(db.conn, accepted);
  insert_memory(db.conn, pinned);
  insert_memory(db.conn, archived);
  // Proposals: p1 and p2 share a chat; p3 and p4 were created at the same time, and the list
  // query gives p4 first (newer update), which the stable sort keeps.
  auto proposal = [&](const std::string& id, std::optional<std::string> chat,
                      const std::string& created, const std::string& updated) {
    MemoryRow m = row(id, "new");
    m.origin_session = std::move(chat);
    m.created_at = created;
    m.updated_at = updated;
    insert_memory(db.conn, m);
  };
  proposal("p1", "chat-a-0001", "2026-03-01T10:10:00Z", "2026-03-01T10:10:00Z");
  proposal("p2", "chat-a-0001", "2026-03-05T00:00:00Z", "2026-03-05T00:00:00Z");
  proposal("p3", "chat-b-0002", "2026-03-03T00:00:00Z", "2026-03-03T00:00:00Z");
  proposal("p4", "chat-c-0003", "2026-03-03T00:00:00Z", "2026-03-04T00:00:00Z");
  // This chat has no row, so its label is made from its id.
  proposal("p5", "missing-chat-id", "2026-02-01T00:00:00Z", "2026-02-01T00:00:00Z");
  proposal("p6", "chat-d-0004", "2026-01-15T00:00:00Z", "2026-01-15T00:00:00Z");
  // No origin chat, so this proposal adds no label: five labels for seven proposals.
  proposal("p7", std::nullopt, "2026-01-10T00:00:00Z", "2026-01-10T00:00:00Z");

  auto detail = build_project_detail(db.conn, 1);
  ASSERT_TRUE(detail.ok()) << detail.error().text();
  EXPECT_EQ(detail->project.name, "demo");
  // The pinned memory comes before the reviewed one in list order, and the archived one is left
  // out.
  EXPECT_EQ(ids_of(detail->memories), (std::vector<std::string>{"m_pin", "m_acc"}));
  // Newest creation first: p2 (03-05), then p4 and p3 tied at 03-03 in list order, then p1, p5, p6
  // and p7.
  EXPECT_EQ(ids_of(detail->proposed),
            (std::vector<std::string>{"p2", "p4", "p3", "p1", "p5", "p6", "p7"}));
  // The escaped bytes are the " · " separator that joins the shared title to each chat's local
  // start.
  EXPECT_EQ(detail->chat_titles, (ChatLabels{
                                     {"chat-a-0001", "Fix the build \xC2\xB7 2026-03-01 12:05"},
                                     {"chat-b-0002", "Fix the build \xC2\xB7 2026-03-03 01:30"},
                                     {"chat-c-0003", "Write docs"},
                                     {"chat-d-0004", "Fix the build"},
                                     {"missing-chat-id", "Chat missing-"},
                                 }));
}

TEST_F(ProjectDetailTest, SharedInHoldsOtherPublicProjectsIdeasOnItsTopics) {
  add_project(db, 1, "demo", false, {"rust", "sql"});
  add_project(db, 2, "other");
  add_project(db, 3, "closed", /*is_private=*/true);
  auto add = [&](MemoryRow m, const std::string& updated) {
    m.updated_at = updated;
    insert_memory(db.conn, m);
  };
  add(topic_row("t_other", 2, "rust"), "2026-01-02T00:00:00Z");
  add(topic_row("t_proposal", 2, "sql", "new"), "2026-01-04T00:00:00Z");
  add(topic_row("t_nobody", std::nullopt, "sql"), "2026-01-03T00:00:00Z");
  add(topic_row("t_archived", 2, "rust", "archived"), "2026-01-05T00:00:00Z");
  add(topic_row("t_private", 3, "rust"), "2026-01-05T00:00:00Z");
  add(topic_row("t_own", 1, "rust"), "2026-01-05T00:00:00Z");
  add(topic_row("t_elsewhere", 2, "go"), "2026-01-05T00:00:00Z");

  auto detail = build_project_detail(db.conn, 1);
  ASSERT_TRUE(detail.ok()) << detail.error().text();
  // Ordered by updated_at, newest first. A proposal of another project counts, as does an idea
  // with no project. Left out are the archived idea, the private project's idea, the project's own
  // idea and the off-topic idea.
  EXPECT_EQ(ids_of(detail->shared_in),
            (std::vector<std::string>{"t_proposal", "t_nobody", "t_other"}));

  // A project without topics has none, even while such ideas exist.
  add_project(db, 4, "plain");
  // Project 4 has no topics, so it gets nothing even though rust and sql ideas exist.
  auto plain = build_project_detail(db.conn, 4);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_TRUE(plain->shared_in.empty());
}

TEST_F(ProjectDetailTest, SessionsAreTheThirtyLatestVisibleChatsWithTheirCounts) {
  add_project(db, 1, "demo");
  add_project(db, 2, "other");
  // 31 chats started a day apart; chat 00 is the oldest start but the latest activity.
  for (int i = 0; i < 31; ++i) {
    ChatRow c;
    c.id = fmt::format("chat-{:02}", i);
    c.started_at = fmt::format("2026-01-{:02}T00:00:00Z", i + 1);
    if (i == 0) c.last_active_at = "2026-02-15T00:00:00Z";
    add_chat(db, c);
  }
  add_chat(db, {.id = "chat-removed",
                .started_at = "2026-03-01T00:00:00Z",
                .hidden_at = "2026-03-02T00:00:00Z"});
  add_chat(db, {.id = "chat-elsewhere", .started_at = "2026-03-01T00:00:00Z", .project_id = 2});
  // add_chat cannot set these columns, so they are set here on the one chat whose whole record is
  // compared.
  db.run(
      "UPDATE sessions SET ended_at = '2026-02-16T00:00:00Z', briefing_tokens = 812, title = "
      "'Tidy up' WHERE id = 'chat-00'");
  // The at values are not times; only kind and session_id matter to the counts. "edited" belongs
  // to neither count, so chat-00 has saved 2 and used 3 (one used plus two searched).
  db.exec(
      "INSERT INTO events (at, kind, session_id) VALUES "
      "('t', 'created', 'chat-00'), ('t', 'created', 'chat-00'), ('t', 'used', 'chat-00'), "
      "('t', 'searched', 'chat-00'), ('t', 'searched', 'chat-00'), ('t', 'edited', 'chat-00'), "
      "('t', 'created', 'chat-30')");

  auto detail = build_project_detail(db.conn, 1);
  ASSERT_TRUE(detail.ok()) << detail.error().text();
  const auto& sessions = detail->sessions;
  // The removed chat and the chat of project 2 are left out, leaving 31 candidates for 30 places.
  ASSERT_EQ(sessions.size(), 30u);
  EXPECT_EQ(sessions[0], (ProjectSession{"chat-00", "Tidy up", "2026-01-01T00:00:00Z",
                                         "2026-02-16T00:00:00Z", 812, 2, 3}));
  // With no last_active_at, a chat ranks by its start, so chat-30 follows chat-00, which was
  // active on 02-15. Having no title or prompt, chat-30 is titled from its id.
  EXPECT_EQ(sessions[1], (ProjectSession{"chat-30", "Chat chat-30", "2026-01-31T00:00:00Z",
                                         std::nullopt, std::nullopt, 1, 0}));
  // Chat 01 has the oldest activity of the 31 and falls off.
  EXPECT_EQ(sessions.back().id, "chat-02");
}

TEST_F(ProjectDetailTest, CarriesConnectedProjectsSharesAndTheBriefing) {
  add_project(db, 1, "demo");
  add_project(db, 2, "linked");
  add_project(db, 3, "source");
  db.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, '2026-01-01T00:00:00Z')");
  insert_memory(db.conn, row("m_shared", "reviewed", 3));
  db.run(
      "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES "
      "('m_shared', 1, '2026-01-01T00:00:00Z')");

  auto detail = build_project_detail(db.conn, 1);
  ASSERT_TRUE(detail.ok()) << detail.error().text();
  // The link row (1, 2) makes project 2 a connected project of project 1.
  EXPECT_EQ(detail->connected, (std::vector<intake::ConnectedProject>{{2, "linked"}}));
  EXPECT_EQ(ids_of(detail->shared_with), (std::vector<std::string>{"m_shared"}));
  // The briefing is rebuilt from the returned summary and must equal the one in the record; its
  // text names the shared memory by id.
  auto briefing = build_briefing(db.conn, detail->project);
  ASSERT_TRUE(briefing.ok());
  EXPECT_EQ(detail->briefing, *briefing);
  EXPECT_NE(detail->briefing.text.find("(m_shared)"), std::string::npos);
  // No proposals means no chat labels.
  EXPECT_TRUE(detail->chat_titles.empty());
}

TEST_F(ProjectDetailTest, MissingProjectIsAnError) {
  auto detail = build_project_detail(db.conn, 42);
  ASSERT_FALSE(detail.ok());
  // The text is the error of the summary load, passed on unchanged.
  EXPECT_EQ(detail.error().text(), "Query returned no rows");
}

TEST(OriginChatLabels, UnreadableChatRowFailsTheCall) {
  TestStore db;
  db.exec(
      "INSERT INTO sessions (id, started_at, title) VALUES ('c1', '2026-01-01T00:00:00Z', "
      "x'41')");
  Memory m;
  m.origin_session = "c1";
  auto labels = origin_chat_labels(db.conn, {m});
  EXPECT_FALSE(labels.ok());
}

}  // namespace
}  // namespace cairn::views
