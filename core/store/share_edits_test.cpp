/*
 * Tests chat-wide sharing and unsharing on a fixture of two projects, one chat holding ideas in
 * every state, and one chat holding only a proposal. Each outcome is checked through the returned
 * shares, the events log and the share count.
 */
#include "core/store/share_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/removed.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::TestStore;

class ChatSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_project({.id = 1});
    db_.add_project({.id = 2});
    db_.add_chat("c", 1);
    db_.add_chat("only-proposals", 1);
    // Every idea belongs to project 1, so sharing into project 1 is skipped. Chat c holds three
    // accepted, non-global ideas: pinned-late, reviewed-old and topic-mid.
    add("reviewed-old", "reviewed", "project", "c", "2024-01-01T00:00:00Z");
    add("pinned-late", "pinned", "project", "c", "2024-03-01T00:00:00Z");
    add("topic-mid", "reviewed", "topic", "c", "2024-02-01T00:00:00Z");
    add("global", "reviewed", "global", "c", "2024-01-01T00:00:00Z");
    add("proposal", "new", "project", "c", "2024-01-01T00:00:00Z");
    add("discarded", "archived", "project", "c", "2024-01-01T00:00:00Z");
    add("lonely-proposal", "new", "project", "only-proposals", "2024-01-01T00:00:00Z");
  }
  void add(const std::string& id, const std::string& status, const std::string& scope,
           const std::string& chat, const std::string& created_at) {
    db_.add_memory({.id = id,
                    .status = status,
                    .scope = scope,
                    .project_id = 1,
                    .origin_session = chat,
                    .created_at = created_at});
  }
  int64_t shares() { return db_.count("SELECT COUNT(*) FROM memory_shares"); }
  TestStore db_;
};

TEST_F(ChatSharing, SharesTheAcceptedIdeasPinnedFirst) {
  // Target 1 is the ideas' own project and adds nothing. pinned-late comes first because it is
  // pinned, though it was created last; reviewed-old then precedes topic-mid by creation time.
  auto added = share_chat_ideas(db_.conn, "c", {2, 1});
  ASSERT_TRUE(added.ok()) << added.error().text();
  EXPECT_EQ(*added,
            (std::vector<Share>{{"pinned-late", 2}, {"reviewed-old", 2}, {"topic-mid", 2}}));
  EXPECT_EQ(db_.events(),
            (std::vector<std::string>{"shared|pinned-late|2|-|-", "shared|reviewed-old|2|-|-",
                                      "shared|topic-mid|2|-|-"}));
  // The same pairs hit INSERT OR IGNORE again, so nothing is returned and no fourth event appears.
  auto again = share_chat_ideas(db_.conn, "c", {2});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(db_.events().size(), 3u);
}

TEST_F(ChatSharing, RefusesChatsWithoutAcceptedIdeas) {
  // Each chat reaches the same refusal by a different path: one has only a proposal, one has no
  // memories at all, and the third is chat c after hide_chat.
  ASSERT_TRUE(hide_chat(db_.conn, "c").ok());
  for (const char* chat : {"only-proposals", "no-such-chat", "c"}) {
    auto added = share_chat_ideas(db_.conn, chat, {2});
    ASSERT_FALSE(added.ok()) << chat;
    EXPECT_EQ(added.error().text(), "this chat has no accepted ideas to share") << chat;
  }
  EXPECT_EQ(shares(), 0);
}

TEST_F(ChatSharing, AnswersTheRefusalsOfTheSharing) {
  // Targets are checked before any idea, so project 7 is reported although the ideas themselves
  // are acceptable; the rollback leaves neither shares nor events.
  auto missing = share_chat_ideas(db_.conn, "c", {2, 7});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "project 7 not found");
  db_.exec("UPDATE projects SET private = 1 WHERE id = 1");
  auto private_source = share_chat_ideas(db_.conn, "c", {2});
  ASSERT_FALSE(private_source.ok());
  EXPECT_EQ(private_source.error().text(),
            "an idea of a private project cannot be shared: make the project shared first");
  EXPECT_EQ(shares(), 0);
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(ChatSharing, UnshareDeletesTheSharesThatExist) {
  ASSERT_TRUE(share_chat_ideas(db_.conn, "c", {2}).ok());
  db_.exec("DELETE FROM events");
  // Of these three, only the first topic-mid pair still exists. The duplicate and the never-shared
  // global idea delete nothing, and the empty list is a no-op.
  ASSERT_TRUE(unshare(db_.conn, {{"topic-mid", 2}, {"topic-mid", 2}, {"global", 2}}).ok());
  ASSERT_TRUE(unshare(db_.conn, {}).ok());
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"unshared|topic-mid|2|-|-"}));
  EXPECT_EQ(shares(), 2);
}

TEST_F(ChatSharing, AFailedUnshareKeepsEveryShare) {
  ASSERT_TRUE(share_chat_ideas(db_.conn, "c", {2}).ok());
  // The trigger lets the pinned-late deletion and its event through, then fails the topic-mid
  // event. The savepoint's rollback restores the pinned-late share, so all three shares remain.
  db_.exec(
      "CREATE TEMP TRIGGER no_unshare BEFORE INSERT ON events WHEN NEW.memory_id = 'topic-mid' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  db_.exec("DELETE FROM events");
  auto status = unshare(db_.conn, {{"pinned-late", 2}, {"topic-mid", 2}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "disk I/O error");
  EXPECT_EQ(shares(), 3);
  EXPECT_TRUE(db_.events().empty());
}

}  // namespace
}  // namespace cairn::store
