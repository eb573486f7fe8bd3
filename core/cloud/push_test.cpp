#include "core/cloud/push.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "core/util/clock.h"
#include "tests/support/sync_fixture.h"

namespace cairn::cloud {
namespace {

using testing::kSyncHome;
using testing::TestStore;

class PushBuild : public ::testing::Test {
 protected:
  void SetUp() override { testing::add_sync_fixture(s_); }

  std::vector<PushItem> build() {
    auto items = build_push_items(s_.conn, key_, kSyncHome);
    EXPECT_TRUE(items.ok()) << items.error().text();
    if (!items.ok()) return {};
    auto counted = count_push_items(s_.conn, key_, kSyncHome);
    EXPECT_TRUE(counted.ok());
    if (counted.ok()) EXPECT_EQ(*counted, items->size()) << "the count agrees with the list";
    return std::move(items).value();
  }

  // Proposals "bulk-0", "bulk-1", ... of one project, each with the body `body`.
  void add_bulk_memories(int count, const std::string& body, int project_id) {
    for (int i = 0; i < count; ++i) {
      s_.run(
          "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
          "author, created_at, updated_at) VALUES (?1, 'n', 'd', ?2, 'project', 'project', ?3, "
          "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
          "bulk-" + std::to_string(i), body, project_id);
    }
  }

  // What record_synced_item stores once the service accepted an item.
  void record(const std::vector<PushItem>& items) {
    for (const PushItem& item : items) {
      s_.run(
          "INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts, rev) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) ON CONFLICT(item_id) DO UPDATE SET "
          "hash = excluded.hash, ts = excluded.ts",
          item.id, item.kind, item.natkey, item.local_ref, item.hash, item.recorded_ts);
    }
  }

  Envelope open(const PushItem& item, std::string* text = nullptr) {
    auto plain = decrypt_item(key_, item.id, item.payload);
    EXPECT_TRUE(plain.ok()) << item.natkey;
    if (!plain.ok()) return {};
    if (text) *text = *plain;
    auto envelope = read_envelope(*plain);
    EXPECT_TRUE(envelope.ok()) << *plain;
    return envelope.ok() ? *envelope : Envelope{};
  }

  // "kind|natkey" of each item, in list order.
  static std::vector<std::string> names(const std::vector<PushItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.kind + "|" + item.natkey);
    return out;
  }

  TestStore s_;
  MasterKey key_ = testing::sync_test_key();
};

TEST_F(PushBuild, FirstBuildSendsEveryPresentItemInKindOrder) {
  auto items = build();
  std::vector<std::string> kinds;
  for (const auto& item : items) {
    if (kinds.empty() || kinds.back() != item.kind) kinds.push_back(item.kind);
    EXPECT_FALSE(item.deleted);
    ASSERT_TRUE(item.hash.has_value());
    EXPECT_EQ(item.ts, item.recorded_ts);
    std::string text;
    Envelope envelope = open(item, &text);
    EXPECT_EQ(envelope.kind, item.kind);
    EXPECT_EQ(envelope.key, item.natkey);
    ASSERT_TRUE(envelope.data.has_value());
    EXPECT_EQ(compute_content_hash(*envelope.data), *item.hash);
    EXPECT_EQ(text, "{\"kind\":" + Json(item.kind).dump() + ",\"key\":" + Json(item.natkey).dump() +
                        ",\"data\":" + canonical_json(*envelope.data) +
                        ",\"deleted\":false,\"keep_local\":false,\"ts\":" +
                        std::to_string(item.ts) + "}");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"project", "chat", "memory", "link"}));
  // 5 shared projects, 1 chat, 2 memories, 1 link: the private project's items stay home, and so
  // do the shares of its idea and into it.
  EXPECT_EQ(items.size(), 9u);
}

TEST_F(PushBuild, RecordedItemsAreNotSentAgainUntilTheyChange) {
  auto first = build();
  record(first);
  EXPECT_TRUE(build().empty());

  s_.run("UPDATE memories SET use_count = use_count + 1 WHERE id = 'm-app'");
  EXPECT_TRUE(build().empty()) << "the use count does not travel";

  s_.run("UPDATE memories SET body = 'a new body' WHERE id = 'm-app'");
  auto edited = build();
  ASSERT_EQ(names(edited), std::vector<std::string>{"memory|m-app"});
  EXPECT_EQ(open(edited[0]).data->at("body"), "a new body");
}

TEST_F(PushBuild, LocalDeleteOfASyncedMemoryIsSentWithoutData) {
  s_.run("INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES ('m-app', 5, 't')");
  record(build());
  s_.run("DELETE FROM memory_shares WHERE memory_id = 'm-app'");
  s_.run("DELETE FROM memories WHERE id = 'm-glob'");
  auto items = build();
  ASSERT_EQ(names(items), (std::vector<std::string>{"memory|m-glob", "share|m-app\n~/b"}));
  for (const auto& item : items) {
    EXPECT_TRUE(item.deleted);
    EXPECT_FALSE(item.hash.has_value());
    std::string text;
    Envelope envelope = open(item, &text);
    EXPECT_EQ(text.find("\"data\""), std::string::npos) << text;
    EXPECT_TRUE(envelope.deleted);
    EXPECT_FALSE(envelope.keep_local);
  }
  EXPECT_EQ(items[0].local_ref, "m-glob");
  EXPECT_EQ(items[1].local_ref, "m-app:5");

  record(items);
  EXPECT_TRUE(build().empty()) << "a synced deletion is not sent again";
}

TEST_F(PushBuild, MakingASyncedProjectPrivateSendsKeepLocalDeletesForItsSyncedItems) {
  record(build());
  // A memory that never reached the cloud.
  s_.run(
      "INSERT INTO memories (id, name, type, scope, project_id, author, created_at, updated_at) "
      "VALUES ('m-new', 'n', 'user', 'project', 2, 'user', 't', 't')");
  s_.run("UPDATE projects SET private = 1 WHERE id = 2");
  auto items = build();
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"project|~/code/app", "chat|c-app", "memory|m-app"}));
  for (const auto& item : items) {
    EXPECT_TRUE(item.deleted);
    Envelope envelope = open(item);
    EXPECT_TRUE(envelope.deleted);
    EXPECT_TRUE(envelope.keep_local) << item.natkey;
    EXPECT_FALSE(envelope.data.has_value());
  }
  record(items);
  EXPECT_TRUE(build().empty());

  // Shared again: the project's synced items come back with their data.
  s_.run("UPDATE projects SET private = 0 WHERE id = 2");
  auto again = build();
  auto again_names = names(again);
  std::sort(again_names.begin(), again_names.end());
  EXPECT_EQ(again_names, (std::vector<std::string>{"chat|c-app", "memory|m-app", "memory|m-new",
                                                   "project|~/code/app"}));
  for (const auto& item : again) EXPECT_FALSE(item.deleted);
}

TEST_F(PushBuild, ItemsComeSortedByKindWithDeletionsLastWithinAKind) {
  record(build());
  s_.run("DELETE FROM memories WHERE id = 'm-glob'");
  s_.run("UPDATE memories SET body = 'changed' WHERE id = 'm-app'");
  s_.run("UPDATE projects SET name = 'renamed' WHERE id = 5");
  auto items = build();
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"project|~/b", "memory|m-app", "memory|m-glob"}));
}

TEST_F(PushBuild, ChangeTimeComesFromTheMarkAndNeverPrecedesTheSyncedTime) {
  s_.run("DELETE FROM sync_dirty");
  s_.run("INSERT INTO sync_dirty (kind, ref, at) VALUES ('memory', 'm-app', 1000)");
  SyncStateRow state{"id", "memory", "m-app", "m-app", std::string("h"), 5000};
  EXPECT_EQ(read_local_change_time(s_.conn, "memory", "m-app", &state).value(), 5001);
  EXPECT_EQ(read_local_change_time(s_.conn, "memory", "m-app", nullptr).value(), 1000);
  state.ts = 500;
  EXPECT_EQ(read_local_change_time(s_.conn, "memory", "m-app", &state).value(), 1000);

  // Without a mark (a state reset forgot when it was synced): the item's own last change time,
  // never "now", so that an old item never looks new.
  FakeClock clock(TimePoint(std::chrono::milliseconds(1'700'000'000'123)));
  ScopedClock installed(clock);
  constexpr int64_t kFixtureTime = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
  EXPECT_EQ(read_local_change_time(s_.conn, "memory", "m-glob", nullptr).value(), kFixtureTime);
  EXPECT_EQ(read_local_change_time(s_.conn, "memory", "m-gone", nullptr).value(), 0);
  // For weighing a conflict, no mark counts as older than any remote change.
  EXPECT_EQ(read_local_conflict_time(s_.conn, "memory", "m-glob", nullptr).value(),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(read_local_conflict_time(s_.conn, "memory", "m-glob", &state).value(), 501);
  EXPECT_EQ(read_local_conflict_time(s_.conn, "memory", "m-app", &state).value(), 1000);

  // In the list: a pushed item carries its mark, or its own time.
  std::map<std::string, int64_t> own = {
      {"memory|m-app", 1000},
      {"project|/home/U/code/app", 1'769'904'000'000},  // removed 2026-02-01
      {"chat|c-app", 1'767'315'600'000},                // last active 2026-01-02T01:00
  };
  for (const auto& item : build()) {
    std::string name = item.kind + "|" + item.natkey;
    EXPECT_EQ(item.ts, own.contains(name) ? own[name] : kFixtureTime) << name;
  }

  // A project's latest event counts too.
  s_.run("INSERT INTO events (at, kind, project_id) VALUES ('2026-03-01T00:00:00Z', 'x', 5)");
  EXPECT_EQ(read_local_change_time(s_.conn, "project", "5", nullptr).value(), 1'772'323'200'000);
}

TEST_F(PushBuild, TwoBuildsAgreeOnIdsButNotOnPayloads) {
  s_.run("DELETE FROM sync_dirty");
  FakeClock clock(TimePoint(std::chrono::milliseconds(42)));
  ScopedClock installed(clock);
  auto a = build();
  auto b = build();
  ASSERT_EQ(a.size(), b.size());
  std::map<std::string, const PushItem*> by_id;
  for (const auto& item : b) by_id[item.id] = &item;
  for (const auto& item : a) {
    ASSERT_TRUE(by_id.contains(item.id));
    EXPECT_NE(item.payload, by_id[item.id]->payload);
    EXPECT_EQ(item.ts, by_id[item.id]->ts);
  }
}

TEST_F(PushBuild, ManyPendingItemsCarryTheTimesThatOneLookupGives) {
  // Past a few hundred pending items the build reads every mark in one pass; each item's time
  // must be what the lookup of that one item gives, marked or not, new or deleted.
  record(build());
  add_bulk_memories(300, "b", 5);
  s_.run("DELETE FROM sync_dirty WHERE ref IN ('bulk-7', 'bulk-8')");  // their own time counts
  s_.run("UPDATE sync_dirty SET at = 77 WHERE ref = 'bulk-9'");
  s_.run("DELETE FROM memories WHERE id = 'm-glob'");  // a deletion with its mark
  SyncState state = read_sync_state(s_.conn).value();
  auto items = build();
  ASSERT_EQ(items.size(), 301u);
  for (const PushItem& item : items) {
    auto row = state.find(item.id);
    int64_t alone = read_local_change_time(s_.conn, item.kind, item.local_ref,
                                           row == state.end() ? nullptr : &row->second)
                        .value();
    EXPECT_EQ(item.ts, alone) << item.natkey;
  }
}

TEST_F(PushBuild, ALargeListIsHashedAndSealedAsASmallOneIs) {
  // Thousands of items are hashed and sealed on several threads: every item must still carry its
  // own id, hash and payload, in the list's order.
  s_.run("BEGIN");
  for (int i = 0; i < 2500; ++i) {
    s_.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, ?2, 'd', ?3, 'project', 'project', 5, "
        "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        "many-" + std::to_string(i), "name " + std::to_string(i),
        std::string(static_cast<size_t>(i % 700), 'b'));
  }
  s_.run("COMMIT");
  auto items = build();  // checks the count against the list
  ASSERT_EQ(items.size(), 2509u);
  std::set<std::string> seen, nonces;
  for (const PushItem& item : items) {
    EXPECT_EQ(item.id, derive_item_id(key_, item.kind, item.natkey)) << item.natkey;
    Envelope envelope = open(item);  // opens only under the item's own id
    EXPECT_EQ(envelope.key, item.natkey);
    ASSERT_TRUE(envelope.data.has_value()) << item.natkey;
    EXPECT_EQ(compute_content_hash(*envelope.data), item.hash.value_or("")) << item.natkey;
    if (item.kind == "memory" && item.natkey.starts_with("many-")) {
      EXPECT_EQ(envelope.data->at("name"), "name " + item.natkey.substr(5)) << item.natkey;
    }
    seen.insert(item.id);
    nonces.insert(item.payload.substr(0, 32));  // the 24 bytes of the nonce
  }
  EXPECT_EQ(seen.size(), items.size());
  EXPECT_EQ(nonces.size(), items.size()) << "each item sealed under a nonce of its own";
}

TEST_F(PushBuild, AnItemThatALaterRowReplacesIsNotSentHoweverFarApartTheRowsAre) {
  // Items are made a batch at a time while the rows are still read: an item whose natural key a
  // later row takes again must still give way to it, as in the snapshot, even when hundreds of
  // items (whole batches) lie between the two rows.
  s_.run("BEGIN");
  s_.run(
      "INSERT INTO projects (id, root, name, created_at) VALUES "
      "(7, '~/dup', 'first', '2026-01-01T00:00:00Z')");
  auto add_memory = [&](const std::string& id, const std::string& body) {
    s_.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, 'n', 'd', ?2, 'project', 'project', 2, "
        "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        id, body);
  };
  add_memory("twin\xff", "earlier");
  for (int i = 0; i < 300; ++i) {
    s_.run(
        "INSERT INTO projects (id, root, name, created_at) VALUES (?1, ?2, 'p', "
        "'2026-01-01T00:00:00Z')",
        100 + i, "/elsewhere/p" + std::to_string(i));
    add_memory("fill-" + std::to_string(i), "b");
  }
  s_.run(
      "INSERT INTO projects (id, root, name, created_at) VALUES "
      "(900, '/home/u/dup', 'second', '2026-01-01T00:00:00Z')");
  add_memory("twin\xfe", "later");
  s_.run("COMMIT");

  auto items = build();  // checks the count against the list
  struct Case {
    std::string kind, natkey, local_ref, field, value;
  } cases[] = {
      {"project", "~/dup", "900", "name", "second"},
      {"memory", "twin\xEF\xBF\xBD", "twin\xfe", "body", "later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<const PushItem*> found;
    for (const PushItem& item : items) {
      if (item.kind == c.kind && item.natkey == c.natkey) found.push_back(&item);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->local_ref, c.local_ref);
    Envelope envelope = open(*found[0]);
    ASSERT_TRUE(envelope.data.has_value());
    EXPECT_EQ(envelope.data->at(c.field), c.value);
  }
}

// Each item of a list, one line an item in list order: every field and the decrypted envelope.
std::vector<std::string> list_lines(const std::vector<PushItem>& items, const MasterKey& key) {
  std::vector<std::string> lines;
  for (const PushItem& item : items) {
    auto plain = decrypt_item(key, item.id, item.payload);
    EXPECT_TRUE(plain.ok()) << item.natkey;
    lines.push_back(item.id + "|" + item.kind + "|" + item.natkey + "|" + item.local_ref + "|" +
                    item.hash.value_or("-") + "|" + std::to_string(item.ts) + "|" +
                    std::to_string(item.recorded_ts) + "|" + (item.deleted ? "deleted" : "kept") +
                    "|" + (plain.ok() ? *plain : std::string()));
  }
  return lines;
}

constexpr BuildSpread kAlone{.row_readers = 0};

TEST_F(PushBuild, TheListReadOnSeveralConnectionsIsTheListReadOnOne) {
  // A large build reads the marks and the memories' spans on connections of its own: the list must
  // be the one a single connection gives, item for item, for any number of spans, with rows of one
  // item in different spans, gaps at the spans' edges, and every kind of difference.
  record(build());
  s_.run("BEGIN");
  auto memory = [&](const std::string& id, int project) {
    s_.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, 'n \"q\"', 'd', ?2, 'project', 'project', "
        "?3, 'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        id, std::string(id.size() * 40, 'b'), project);
  };
  memory("twin\xff", 2);
  for (int i = 0; i < 800; ++i) memory("bulk-" + std::to_string(i), i % 5 == 0 ? 4 : 2);
  memory("twin\xfe", 2);
  s_.run("COMMIT");
  s_.run("DELETE FROM memories WHERE id IN ('bulk-0', 'bulk-299', 'bulk-300', 'm-glob')");
  s_.run("DELETE FROM sync_dirty WHERE ref IN ('bulk-3', 'bulk-4')");  // their own times count
  s_.run("UPDATE projects SET private = 1 WHERE id = 5");              // synced, then kept local
  std::vector<std::string> alone =
      list_lines(build_push_items(s_.conn, key_, kSyncHome, kAlone).value(), key_);
  ASSERT_GT(alone.size(), 512u);
  for (size_t readers : {2, 3, 5, 8}) {
    SCOPED_TRACE(readers);
    auto items = build_push_items(s_.conn, key_, kSyncHome,
                                  BuildSpread{.from_rows = 0, .row_readers = readers});
    ASSERT_TRUE(items.ok()) << items.error().text();
    EXPECT_EQ(list_lines(*items, key_), alone);
    EXPECT_FALSE(s_.conn.in_transaction()) << "the build ends its read";
  }
}

TEST_F(PushBuild, AListFarLongerThanTheStoresMemoriesSuggestIsWhole) {
  // The list is reserved for about twice the memories' row numbers and grows when more items come,
  // while batches are being sealed into it: 3,000 projects beside the fixture's two memories grow
  // it several times over. Every item must still be the snapshot's against the state, once, in
  // kind order and, within a kind, in the order of its rows.
  s_.run("BEGIN");
  std::vector<std::string> roots;
  for (int i = 0; i < 3000; ++i) {
    roots.push_back("/elsewhere/many-" + std::to_string(i));
    s_.run(
        "INSERT INTO projects (id, root, name, created_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00Z')",
        1000 + i, roots.back(), "name " + std::to_string(i));
  }
  s_.run("COMMIT");
  struct Case {
    const char* name;
    BuildSpread spread;
    // The fixture's items recorded, then one of its memories changed and a synced chat gone from
    // here: the gone chat comes after the memory made, so the list is put in kind order.
    bool synced_first;
  } cases[] = {
      {"one connection, first push", kAlone, false},
      {"beside, first push", BuildSpread{.from_rows = 0, .row_readers = 3}, false},
      {"one connection, a synced item gone", kAlone, true},
      {"beside, a synced item gone", BuildSpread{.from_rows = 0, .row_readers = 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.run("DELETE FROM sync_state");
    if (c.synced_first) {
      s_.run("SAVEPOINT synced");
      s_.run("DELETE FROM projects WHERE id >= 1000");
      record(build_push_items(s_.conn, key_, kSyncHome, kAlone).value());
      s_.run("ROLLBACK TO synced");
      s_.run("RELEASE synced");
      s_.run("UPDATE memories SET body = ?1 WHERE id = 'm-app'", std::string("changed: ") + c.name);
      s_.run("INSERT INTO sync_state VALUES (?1, 'chat', 'gone-chat', 'gone-chat', ?2, 1, 1)",
             std::string(32, 'c'), std::string(32, 'd'));
    }
    Snapshot snapshot = snapshot_local_items(s_.conn, key_, kSyncHome).value();
    SyncState state = read_sync_state(s_.conn).value();
    std::map<std::string, std::string> expected;  // id -> "kind|natkey|ref|hash"
    for (const auto& [id, item] : snapshot) {
      auto found = state.find(id);
      const bool synced = found != state.end() && found->second.hash;
      if (item.present && !(synced && found->second.hash == item.hash)) {
        expected[id] = item.kind + "|" + item.natkey + "|" + item.local_ref + "|" + item.hash;
      } else if (!item.present && synced) {
        expected[id] = item.kind + "|" + item.natkey + "|" + item.local_ref + "|-";
      }
    }
    for (const auto& [id, row] : state) {
      if (row.hash && !snapshot.contains(id)) {
        expected[id] = row.kind + "|" + row.natkey + "|" + row.local_ref + "|-";
      }
    }
    ASSERT_GT(expected.size(), 3000u);
    EXPECT_EQ(expected.contains(std::string(32, 'c')), c.synced_first);

    auto items = build_push_items(s_.conn, key_, kSyncHome, c.spread);
    ASSERT_TRUE(items.ok()) << items.error().text();
    std::map<std::string, std::string> listed;
    std::vector<std::string> project_roots;
    for (size_t i = 0; i < items->size(); ++i) {
      const PushItem& item = (*items)[i];
      SCOPED_TRACE(item.kind + "|" + item.natkey);
      if (i > 0) {
        EXPECT_LE(kind_order((*items)[i - 1].kind), kind_order(item.kind));
      }
      EXPECT_TRUE(listed
                      .emplace(item.id, item.kind + "|" + item.natkey + "|" + item.local_ref + "|" +
                                            item.hash.value_or("-"))
                      .second)
          << "one item an id";
      Envelope envelope = open(item);  // opens only under the item's own id
      EXPECT_EQ(envelope.key, item.natkey);
      EXPECT_EQ(envelope.deleted, item.deleted);
      EXPECT_EQ(envelope.data.has_value(), item.hash.has_value());
      if (envelope.data) {
        EXPECT_EQ(compute_content_hash(*envelope.data), *item.hash);
      }
      if (item.kind == "project" && item.natkey.starts_with("/elsewhere/many-")) {
        project_roots.push_back(item.natkey);
      }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(project_roots, roots) << "the projects in the order of their rows";
  }
}

TEST_F(PushBuild, ACommitDuringABuildOnSeveralConnectionsIsWhollyInTheListOrWhollyOut) {
  // Every connection of a build reads one snapshot: while another connection rewrites all memories
  // in one commit after another, each list must show every memory at one and the same version.
  s_.run("BEGIN");
  add_bulk_memories(400, "v0", 2);
  s_.run("COMMIT");
  std::atomic<bool> done = false;
  std::atomic<int> commits = 0;
  std::thread writer([&] {
    store::DbConnection other = store::open_database(s_.dir.path()).value();
    for (int v = 1; !done; ++v) {
      ASSERT_TRUE(other
                      .execute("UPDATE memories SET body = ?1 WHERE id LIKE 'bulk-%'",
                               "v" + std::to_string(v))
                      .ok());
      ++commits;
    }
  });
  std::set<std::string> versions_seen;
  for (int build_no = 0; build_no < 8 || commits < 2; ++build_no) {
    auto items =
        build_push_items(s_.conn, key_, kSyncHome, BuildSpread{.from_rows = 0, .row_readers = 4});
    ASSERT_TRUE(items.ok()) << items.error().text();
    std::set<std::string> versions;
    for (const PushItem& item : *items) {
      if (!item.natkey.starts_with("bulk-")) continue;
      versions.insert(open(item).data->at("body").get<std::string>());
    }
    EXPECT_EQ(versions.size(), 1u) << "build " << build_no;
    versions_seen.insert(versions.begin(), versions.end());
  }
  done = true;
  writer.join();
  EXPECT_GT(versions_seen.size(), 1u) << "commits landed between builds";
}

TEST_F(PushBuild, InsideTheCallersTransactionABuildReadsOnlyItsSnapshot) {
  // Inside a transaction of the caller the build reads on the caller's connection alone: another
  // connection's later commit is not in the list, as on any read of that transaction.
  const BuildSpread spread{.from_rows = 0, .row_readers = 4};
  s_.exec("BEGIN");
  std::vector<std::string> before =
      names(build_push_items(s_.conn, key_, kSyncHome, spread).value());
  store::DbConnection other = store::open_database(s_.dir.path()).value();
  ASSERT_TRUE(other
                  .execute("INSERT INTO memories (id, name, description, body, type, scope, "
                           "status, author, created_at, updated_at) VALUES ('late', 'n', 'd', "
                           "'b', 'user', 'global', 'new', 'claude', '2026-01-01T00:00:00Z', "
                           "'2026-01-03T00:00:00Z')")
                  .ok());
  EXPECT_EQ(names(build_push_items(s_.conn, key_, kSyncHome, spread).value()), before);
  EXPECT_TRUE(s_.conn.in_transaction()) << "the caller's transaction is left open";
  s_.exec("COMMIT");
  std::vector<std::string> after =
      names(build_push_items(s_.conn, key_, kSyncHome, spread).value());
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), "memory|late"), after.end());
}

TEST_F(PushBuild, CountReadsStateRowsOfAnyFormAsTheListDoes) {
  // The count compares ids and hashes as bytes; rows that no snapshot would write (upper-case
  // digits, a short or foreign hash) must count exactly as the list's text comparison does.
  auto first = build();
  record(first);
  ASSERT_TRUE(build().empty());
  std::string id = first[0].id, upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name, sql;
    size_t pending;
  } cases[] = {
      {"an upper-case copy of a synced id",
       "INSERT INTO sync_state VALUES ('" + upper + "', 'memory', 'x', 'x', 'ABCDEF', 1, 1)", 1},
      {"a hash in upper case",
       "UPDATE sync_state SET hash = upper(hash) WHERE item_id = '" + id + "'", 1},
      {"a short hash", "UPDATE sync_state SET hash = 'abc' WHERE item_id = '" + id + "'", 1},
      {"a present item in sync as absent",
       "UPDATE sync_state SET hash = NULL WHERE item_id = '" + id + "'", 1},
      {"a row of no item, without hash",
       "INSERT INTO sync_state VALUES ('zz', 'memory', 'y', 'y', NULL, 1, 1)", 0},
      {"a row of no item, with hash",
       "INSERT INTO sync_state VALUES ('" + std::string(32, '0') +
           "', 'memory', 'z', 'z', 'h', 1, 1)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.run("DELETE FROM sync_state");
    record(first);
    s_.run(c.sql);
    EXPECT_EQ(build().size(), c.pending);  // build() checks the count against the list
  }
}

TEST_F(PushBuild, TheListIsTheSnapshotAgainstTheStateItemForItem) {
  // The list, worked out the slow way from its definition: each snapshot item whose hash the state
  // lacks, each synced item now absent here (kept locally), each synced item gone; its change time
  // as the one-item lookup gives it and its envelope as envelope_to_json writes it. The fixture
  // mixes every kind of difference, texts that need escaping or repair, two projects under one
  // natural key, state rows no snapshot would write, and enough items to be hashed and sealed on
  // several threads with the marks read in one pass.
  record(build());
  s_.run("BEGIN");
  for (int i = 0; i < 700; ++i) {
    s_.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, ?2, 'd', ?3, 'project', 'project', ?4, "
        "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        "bulk-" + std::to_string(i), "name \"" + std::to_string(i) + "\"\n\t\x01 \xc3\xa9",
        std::string(static_cast<size_t>(i % 300), 'b') + (i % 7 == 0 ? "\xff\xfe" : "\\"),
        i % 5 == 0 ? 4 : 2);
  }
  s_.run("COMMIT");
  s_.run(
      "UPDATE memories SET body = 'a \"quoted\" body \\ \n \xf0\x9f\x98\x80' WHERE id = 'm-app'");
  s_.run("DELETE FROM memories WHERE id = 'm-glob'");      // synced, then gone
  s_.run("UPDATE projects SET private = 1 WHERE id = 5");  // synced, then kept local
  s_.run(
      "INSERT INTO projects (id, root, name, created_at) VALUES "
      "(7, '~/dup', 'first', '2026-01-01T00:00:00Z'), (8, '/home/u/dup', 'second', "
      "'2026-01-01T00:00:00Z')");
  s_.run("DELETE FROM sync_dirty WHERE ref IN ('bulk-3', 'bulk-4', '7', 'm-glob')");
  s_.run("UPDATE sync_dirty SET at = 99 WHERE ref = 'bulk-5'");
  s_.run("INSERT INTO sync_state VALUES ('ABCDEF', 'memory', 'x', 'x', 'ABCDEF', 1, 1)");
  s_.run("INSERT INTO sync_state VALUES ('zz', 'memory', 'y', 'y', NULL, 1, 1)");

  Snapshot snapshot = snapshot_local_items(s_.conn, key_, kSyncHome).value();
  SyncState state = read_sync_state(s_.conn).value();
  struct Expected {
    std::string kind, natkey, local_ref;
    std::optional<std::string> hash, data;
    bool keep_local = false;
    const SyncStateRow* state = nullptr;
  };
  std::map<std::string, Expected> expected;
  for (const auto& [id, item] : snapshot) {
    auto found = state.find(id);
    const SyncStateRow* row = found == state.end() ? nullptr : &found->second;
    if (item.present && !(row && row->hash == item.hash)) {
      expected[id] = {item.kind, item.natkey, item.local_ref, item.hash, item.text, false, row};
    } else if (!item.present && row && row->hash) {
      expected[id] = {item.kind, item.natkey, item.local_ref, std::nullopt, std::nullopt,
                      true,      row};
    }
  }
  for (const auto& [id, row] : state) {
    if (row.hash && !snapshot.contains(id)) {
      expected[id] = {row.kind, row.natkey, row.local_ref, std::nullopt, std::nullopt, false, &row};
    }
  }
  ASSERT_GT(expected.size(), 512u);

  auto items = build();
  ASSERT_EQ(items.size(), expected.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < items.size(); ++i) {
    const PushItem& item = items[i];
    SCOPED_TRACE(item.kind + "|" + item.natkey);
    if (i > 0) {
      EXPECT_LE(kind_order(items[i - 1].kind), kind_order(item.kind));
    }
    EXPECT_TRUE(seen.insert(item.id).second) << "one item an id";
    auto found = expected.find(item.id);
    ASSERT_NE(found, expected.end());
    const Expected& e = found->second;
    EXPECT_EQ(item.kind, e.kind);
    EXPECT_EQ(item.natkey, e.natkey);
    EXPECT_EQ(item.local_ref, e.local_ref);
    EXPECT_EQ(item.hash, e.hash);
    EXPECT_EQ(item.deleted, !e.data.has_value());
    int64_t ts = read_local_change_time(s_.conn, e.kind, e.local_ref, e.state).value();
    EXPECT_EQ(item.ts, ts);
    EXPECT_EQ(item.recorded_ts, ts);
    Envelope envelope{e.kind, e.natkey, std::nullopt, !e.data.has_value(), e.keep_local};
    if (e.data) envelope.data = parse_strict(*e.data).value();
    std::string plain;
    open(item, &plain);
    EXPECT_EQ(plain, envelope_to_json(envelope, ts).value());
  }
}

// The rows of a list of ids, read a few hundred a statement, are exactly the whole state's rows of
// those ids, whatever the list's length (below, at and across a statement's worth), repeats, ids
// that have no row, and ids that quoting or a JSON text would have to escape.
TEST(SyncStateOfIds, AreTheWholeStatesRowsOfThoseIds) {
  TestStore s;
  std::vector<std::string> stored;
  for (int i = 0; i < 700; ++i) stored.push_back(fmt::format("item-{:04}", i));
  for (const char* odd : {"it'em", "a\"b\\c", "caf\xc3\xa9", "tab\there", "", "x,y)"}) {
    stored.emplace_back(odd);
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    std::optional<std::string> hash;
    if (i % 3 != 0) hash = fmt::format("h{}", i);
    s.run(
        "INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts, rev) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        stored[i], i % 2 ? "memory" : "chat", fmt::format("key-{}", i), fmt::format("ref-{}", i),
        hash, static_cast<int64_t>(1000 + i), static_cast<int64_t>(i));
  }
  SyncState whole = read_sync_state(s.conn).value();
  ASSERT_EQ(whole.size(), stored.size());

  auto range = [&](size_t from, size_t to) {
    return std::vector<std::string>(stored.begin() + from, stored.begin() + to);
  };
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"none", {}},
      {"one stored", {stored[5]}},
      {"one missing", {"no-such-item"}},
      {"three", range(10, 13)},
      {"a statement's worth", range(0, 256)},
      {"one past a statement", range(100, 357)},
      {"every row and some missing",
       with(range(0, stored.size()), {"missing-1", "missing-2", "item-9999"})},
      {"repeats", {stored[1], stored[1], stored[2], stored[1]}},
      {"ids to escape", range(700, stored.size())},
      {"missing among stored", {stored[3], "item-x", stored[600], "", "item-0003 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> views(c.ids.begin(), c.ids.end());
    auto read = read_sync_state(s.conn, views);
    ASSERT_TRUE(read.ok()) << read.error().text();
    SyncState expected;
    for (const std::string& id : c.ids) {
      if (auto found = whole.find(id); found != whole.end()) expected.insert(*found);
    }
    ASSERT_EQ(read->size(), expected.size());
    for (const auto& [id, row] : expected) {
      auto got = read->find(id);
      ASSERT_NE(got, read->end()) << id;
      EXPECT_EQ(got->second.item_id, row.item_id);
      EXPECT_EQ(got->second.kind, row.kind);
      EXPECT_EQ(got->second.natkey, row.natkey);
      EXPECT_EQ(got->second.local_ref, row.local_ref);
      EXPECT_EQ(got->second.hash, row.hash);
      EXPECT_EQ(got->second.ts, row.ts);
    }
  }
}

TEST(Envelope, WritesTheThreeShapes) {
  Envelope with_data{"link", "~/a\n~/b", Json::parse(R"({"b":"~/b","a":"~/a"})"), false, false};
  EXPECT_EQ(envelope_to_json(with_data).value(),
            R"({"kind":"link","key":"~/a\n~/b","data":{"a":"~/a","b":"~/b"},"deleted":false,)"
            R"("keep_local":false})");
  EXPECT_EQ(envelope_to_json({"memory", "m1", std::nullopt, true, true}).value(),
            R"({"kind":"memory","key":"m1","deleted":true,"keep_local":true})");
  EXPECT_EQ(envelope_to_json({"memory", "m1", std::nullopt, true, false}).value(),
            R"({"kind":"memory","key":"m1","deleted":true,"keep_local":false})");
}

TEST(Envelope, TheChangeTimeIsSealedLastAndOlderReadersIgnoreIt) {
  Envelope e{"memory", "m1", std::nullopt, true, false};
  std::string text = envelope_to_json(e, 1234).value();
  EXPECT_EQ(text, R"({"kind":"memory","key":"m1","deleted":true,"keep_local":false,"ts":1234})");
  std::optional<int64_t> ts;
  ASSERT_TRUE(read_envelope(text, &ts).ok());
  EXPECT_EQ(ts, 1234);
  ASSERT_TRUE(read_envelope(text).ok());
  ASSERT_TRUE(read_envelope(R"({"kind":"memory","key":"m1"})", &ts).ok());
  EXPECT_EQ(ts, std::nullopt);
  EXPECT_FALSE(read_envelope(R"({"kind":"memory","key":"m1","ts":"soon"})", &ts).ok());
}

TEST(Envelope, ReaderDefaultsAndRefusals) {
  auto plain = read_envelope(R"({"key":"m1","kind":"memory","extra":[1,{"x":2}]})");
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain->kind, "memory");
  EXPECT_EQ(plain->key, "m1");
  EXPECT_FALSE(plain->data.has_value());
  EXPECT_FALSE(plain->deleted);
  EXPECT_FALSE(plain->keep_local);

  auto null_data = read_envelope(R"({"kind":"chat","key":"c","data":null,"deleted":true})");
  ASSERT_TRUE(null_data.ok());
  EXPECT_FALSE(null_data->data.has_value());
  EXPECT_TRUE(null_data->deleted);

  struct Case {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"key":"m1"})", "missing field `kind`"},
      {R"({"kind":"memory"})", "missing field `key`"},
      {R"({"kind":"memory","key":"a","key":"b"})", "duplicate field `key`"},
      {R"({"kind":"memory","key":"a","deleted":true,"deleted":false})",
       "duplicate field `deleted`"},
      {R"({"kind":7,"key":"a"})",
       "invalid type: integer for field `kind` of Envelope, expected a string"},
      {R"({"kind":"m","key":"a","deleted":"yes"})",
       "invalid type: string for field `deleted` of Envelope, expected a boolean"},
      {R"({"kind":"m","key":"a","data":[]})",
       "invalid type: sequence for field `data` of Envelope, expected a map"},
      {R"(["kind"])", "invalid type: sequence, expected struct Envelope"},
  };
  for (const auto& c : refused) {
    auto r = read_envelope(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  EXPECT_FALSE(read_envelope("{\"kind\":").ok());
}

TEST(KindOrder, SortsUnknownKindsFirst) {
  EXPECT_EQ(kind_order("project"), 0);
  EXPECT_EQ(kind_order("share"), 4);
  EXPECT_LT(kind_order("tag"), kind_order("project"));
  EXPECT_LT(kind_order("chat"), kind_order("memory"));
}

}  // namespace
}  // namespace cairn::cloud
