#include "core/cloud/apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "core/cloud/apply_item.h"
#include "core/cloud/items.h"
#include "core/store/log_writes.h"
#include "core/util/clock.h"
#include "tests/support/at_statement.h"
#include "tests/support/sync_fixture.h"

namespace cairn::cloud {
namespace {

using testing::kSyncHome;
using testing::TestStore;

RemoteItem remote(const MasterKey& key, const Envelope& e, int64_t rev, int64_t ts) {
  std::string id = derive_item_id(key, e.kind, e.key);
  return RemoteItem{id, rev, ts, "dev", e.deleted, encrypt_item(key, id, *envelope_to_json(e))};
}

Json memory_data(const std::string& name, const std::string& body,
                 std::optional<std::string> project = std::nullopt) {
  Json d = {{"name", name},
            {"description", "d"},
            {"body", body},
            {"type", "user"},
            {"scope", project ? "project" : "global"},
            {"status", "reviewed"},
            {"author", "user"},
            {"created_at", "2026-01-01T00:00:00Z"},
            {"updated_at", "2026-01-02T00:00:00Z"}};
  d["project"] = project ? Json(*project) : Json(nullptr);
  return d;
}

class Apply : public ::testing::Test {
 protected:
  Status apply(std::vector<RemoteItem> items, bool rejected = false) {
    return apply_remote_items(s_.conn, key_, std::move(items), rejected, report_, kSyncHome);
  }
  std::optional<SyncStateRow> state(const std::string& id) {
    auto all = read_sync_state(s_.conn);
    EXPECT_TRUE(all.ok());
    auto it = all->find(id);
    if (it == all->end()) return std::nullopt;
    return it->second;
  }
  std::string text(const std::string& sql) {
    auto v = s_.conn.query_row(sql, [](const sql::Row& r) { return r.get_text(0); });
    EXPECT_TRUE(v.ok()) << sql;
    return v.ok() ? *v : "";
  }

  // A project at `root` and a memory of it, as a peer would have sent them at revision `rev`.
  RemoteItem project(const std::string& root, int rev) {
    return remote(key_,
                  {"project", root, Json{{"name", root}, {"topics", Json::array()}}, false, false},
                  rev, 10);
  }
  RemoteItem memory(const std::string& id, const std::string& root, int rev) {
    return remote(key_, {"memory", id, memory_data(id, "body of " + id, root), false, false}, rev,
                  10);
  }

  TestStore s_;
  MasterKey key_ = testing::sync_test_key();
  Report report_;
};

TEST_F(Apply, AnEmptyListChangesNothing) {
  ASSERT_TRUE(apply({}).ok());
  EXPECT_EQ(report_.errors + report_.pulled, 0u);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_state"), 0);
}

TEST_F(Apply, BadItemsAreCountedAndDropped) {
  Envelope e{"memory", "m1", memory_data("n", "b"), false, false};
  RemoteItem good = remote(key_, e, 1, 10);
  MasterKey other = key_;
  other[0] ^= 1;
  RemoteItem foreign = remote(other, e, 2, 10);
  foreign.id = good.id;
  RemoteItem moved = good;
  moved.id = derive_item_id(key_, "memory", "m2");
  RemoteItem short_payload = good;
  short_payload.payload = std::string(52, 'A');
  RemoteItem empty = good;
  empty.payload = "";
  RemoteItem not_b64 = good;
  not_b64.payload = "%%%%";
  // A valid encryption of an envelope whose key does not give the id it is stored under.
  RemoteItem altered = good;
  altered.payload = encrypt_item(key_, good.id, R"({"kind":"memory","key":"m9","deleted":true})");
  RemoteItem not_envelope = good;
  not_envelope.payload = encrypt_item(key_, good.id, R"({"key":"m1"})");

  struct Case {
    RemoteItem item;
    std::string problem;
  } cases[] = {
      {foreign, "cannot decrypt item (another key?)"},
      {moved, "cannot decrypt item (another key?)"},
      {short_payload, "payload too short"},
      {empty, "payload too short"},
      {altered, "item id does not match its content"},
      {not_envelope, "missing field `kind`"},
  };
  for (const auto& c : cases) {
    Report report;
    ASSERT_TRUE(apply_remote_items(s_.conn, key_, {c.item}, false, report, kSyncHome).ok());
    EXPECT_EQ(report.errors, 1u) << c.problem;
    EXPECT_EQ(report.last_problem.value_or(""), c.problem);
  }
  Report report;
  ASSERT_TRUE(apply_remote_items(s_.conn, key_, {not_b64}, false, report, kSyncHome).ok());
  EXPECT_TRUE(report.last_problem->starts_with("payload is not base64: ")) << *report.last_problem;
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories"), 0);
}

// A pull of many items is decoded on several threads: the problems are still counted in the
// items' order (the last one named is the last bad item's), and every good item is applied once.
TEST_F(Apply, ManyItemsDecodeOnSeveralThreadsInOrder) {
  constexpr int kItems = 600;  // three threads
  struct Bad {
    int at;
    std::string problem;
  };
  const std::vector<Bad> bad = {{3, "payload too short"},
                                {300, "cannot decrypt item (another key?)"},
                                {590, "item id does not match its content"},
                                {595, "payload too short"}};
  std::vector<RemoteItem> items;
  for (int i = 0; i < kItems; ++i) {
    std::string id = "m" + std::to_string(i);
    items.push_back(remote(key_, {"memory", id, memory_data(id, "b"), false, false}, i + 1, 10));
  }
  for (const Bad& b : bad) {
    RemoteItem& item = items[b.at];
    if (b.problem == "payload too short") item.payload = "";
    if (b.problem == "cannot decrypt item (another key?)") item.id = items[b.at + 1].id;
    if (b.problem == "item id does not match its content") {
      item.payload =
          encrypt_item(key_, item.id, R"({"kind":"memory","key":"elsewhere","deleted":true})");
    }
  }
  ASSERT_TRUE(apply(std::move(items)).ok());
  EXPECT_EQ(report_.errors, bad.size());
  EXPECT_EQ(report_.last_problem.value_or(""), bad.back().problem);
  EXPECT_EQ(report_.pulled, kItems - bad.size());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories"), static_cast<int>(kItems - bad.size()));
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories WHERE id IN ('m3', 'm300', 'm590', 'm595')"),
            0);
}

// A pull hands the decoder each page as it comes and takes a chunk of pages at once, then the
// next chunk. Whatever the pages' sizes (none, one or several helpers, slices cut across pages),
// each take hands back exactly the items added since the last one, in the order added, each bad
// item's problem in its place. Each chunk is given back once read, as the apply does, so the
// helpers free it while the next pages are decoded (the last one is left to the decoder's end).
TEST_F(Apply, TheDecoderHandsBackEachChunkInTheOrderItsPagesCame) {
  const std::vector<std::vector<std::vector<int>>> runs = {
      {{1}},                                // a single item: the caller decodes it
      {{200, 55}, {3}},                     // under 256 items a chunk at first
      {{500, 1, 300}, {129, 0, 700}, {2}},  // helpers, slices across page ends
  };
  int serial = 0;
  for (const auto& chunks : runs) {
    ItemDecoder decoder(key_);
    for (const auto& pages : chunks) {
      std::vector<std::string> keys;  // "" for an item that must fail
      for (int size : pages) {
        std::vector<RemoteItem> page;
        for (int i = 0; i < size; ++i, ++serial) {
          std::string key = "m" + std::to_string(serial);
          page.push_back(
              remote(key_, {"memory", key, memory_data(key, "b"), false, false}, serial, 10));
          if (serial % 97 == 5) {
            page.back().payload = "";
            key.clear();
          }
          keys.push_back(key);
        }
        decoder.add(std::move(page));
      }
      EXPECT_EQ(decoder.empty(), keys.empty());
      DecodedChunk taken = decoder.take();
      EXPECT_TRUE(decoder.empty());
      ASSERT_EQ(taken.size(), keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].empty()) {
          ASSERT_FALSE(taken[i].ok()) << i;
          EXPECT_EQ(taken[i].error().text(), "payload too short");
        } else {
          ASSERT_TRUE(taken[i].ok()) << i << ": " << taken[i].error().text();
          EXPECT_EQ(taken[i]->item.envelope.key, keys[i]);
          EXPECT_TRUE(taken[i]->hash.has_value());
        }
      }
      decoder.give_back(std::move(taken));
    }
  }
}

// A run that ends while pages are still being decoded (a failed request, a failed apply) leaves
// the decoder with work it never takes: it stops its helpers and frees the items.
TEST_F(Apply, TheDecoderLeftWithWorkStopsItsHelpers) {
  ItemDecoder decoder(key_);
  for (int page = 0; page < 4; ++page) {
    std::vector<RemoteItem> items;
    for (int i = 0; i < 300; ++i) {
      std::string key = fmt::format("m{}-{}", page, i);
      items.push_back(remote(key_, {"memory", key, memory_data(key, "b"), false, false}, i, 10));
    }
    decoder.add(std::move(items));
  }
  EXPECT_FALSE(decoder.empty());
}

TEST_F(Apply, SortsByKindThenRevision) {
  auto decoded = [](std::string kind, int64_t rev) {
    DecodedItem d;
    d.envelope.kind = std::move(kind);
    d.remote.rev = rev;
    return d;
  };
  std::vector<DecodedItem> items = {decoded("share", 9),   decoded("memory", 5),
                                    decoded("project", 7), decoded("memory", 3),
                                    decoded("memory", 2),  decoded("tag", 8)};
  std::stable_sort(items.begin(), items.end(), compare_remote_items_by_kind);
  std::vector<std::string> order;
  for (const auto& d : items) order.push_back(d.envelope.kind + std::to_string(d.remote.rev));
  EXPECT_EQ(order, (std::vector<std::string>{"tag8", "project7", "memory2", "memory3", "memory5",
                                             "share9"}));
}

TEST_F(Apply, NewItemsAreAppliedAndRecordedWithTheLocalHash) {
  std::vector<RemoteItem> items = {
      remote(key_, {"share", "m1\n~/p", Json{{"memory", "m1"}, {"project", "~/p"}}, false, false},
             3, 100),
      remote(key_, {"memory", "m1", memory_data("first", "body", "~/p"), false, false}, 2, 100),
      remote(key_, {"project", "~/p", Json{{"name", "p"}, {"topics", {"x"}}}, false, false}, 1,
             100),
  };
  ASSERT_TRUE(apply(items).ok());
  EXPECT_EQ(report_.pulled, 3u);
  EXPECT_EQ(report_.errors, 0u) << report_.last_problem.value_or("");
  EXPECT_EQ(text("SELECT root || '|' || name FROM projects"), "/home/u/p|p");
  EXPECT_EQ(text("SELECT memory_id || ':' || project_id FROM memory_shares"), "m1:1");
  auto snapshot = snapshot_local_items(s_.conn, key_, kSyncHome).value();
  for (const auto& item : items) {
    auto row = state(item.id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->hash, snapshot.at(item.id).hash);
    EXPECT_EQ(row->ts, 100);
  }
  EXPECT_EQ(s_.count("SELECT rev FROM sync_state WHERE kind = 'memory'"), 2);
  EXPECT_EQ(s_.events().back(), "synced|m1|1|-|from another Mac");
}

TEST_F(Apply, MatchingContentIsOnlyRecorded) {
  s_.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', 'p', 't')");
  RemoteItem item =
      remote(key_,
             {"project", "~/p", Json{{"name", "p"}, {"root", "~/p"}, {"topics", Json::array()}},
              false, false},
             4, 77);
  ASSERT_TRUE(apply({item}).ok());
  EXPECT_EQ(report_.pulled + report_.conflicts + report_.kept_local + report_.errors, 0u);
  auto row = state(item.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ts, 77);
  EXPECT_EQ(row->local_ref, "1");

  // A deletion of something never here and never synced: recorded as absent.
  RemoteItem gone = remote(key_, {"memory", "m-gone", std::nullopt, true, false}, 5, 80);
  ASSERT_TRUE(apply({gone}).ok());
  EXPECT_EQ(report_.pulled, 0u);
  ASSERT_TRUE(state(gone.id));
  EXPECT_FALSE(state(gone.id)->hash.has_value());
}

TEST_F(Apply, BothSidesChangedTheLaterChangeWins) {
  s_.run(
      "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at, body) "
      "VALUES ('m1', 'local', 'user', 'global', 'user', '2026-01-01T00:00:00Z', 't', 'local "
      "body')");
  std::string id = derive_item_id(key_, "memory", "m1");
  auto setup = [&](int64_t mark) {
    s_.run("DELETE FROM sync_state");
    s_.run("INSERT INTO sync_state VALUES (?1, 'memory', 'm1', 'm1', 'old-hash', 900, 1)", id);
    s_.run("DELETE FROM sync_dirty");
    s_.run("INSERT INTO sync_dirty (kind, ref, at) VALUES ('memory', 'm1', ?1)", mark);
  };
  Envelope e{"memory", "m1", memory_data("remote", "remote body"), false, false};

  setup(1001);
  report_ = {};
  ASSERT_TRUE(apply({remote(key_, e, 2, 1000)}).ok());
  EXPECT_EQ(report_.kept_local, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "local");
  EXPECT_EQ(state(id)->ts, 900) << "the state row stays, so the local change is still pushed";

  setup(1000);
  report_ = {};
  ASSERT_TRUE(apply({remote(key_, e, 2, 1000)}).ok());
  EXPECT_EQ(report_.conflicts, 1u);
  EXPECT_EQ(report_.pulled, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "remote");
  EXPECT_EQ(text("SELECT name FROM memory_versions"), "local");

  // A rejected item at or after the local change is taken, without counting a conflict here.
  s_.run("UPDATE memories SET name = 'local again' WHERE id = 'm1'");
  int64_t mark = s_.count("SELECT at FROM sync_dirty WHERE kind = 'memory' AND ref = 'm1'");
  report_ = {};
  ASSERT_TRUE(apply({remote(key_, e, 3, mark)}, /*rejected=*/true).ok());
  EXPECT_EQ(report_.conflicts + report_.kept_local + report_.errors, 0u);
  EXPECT_EQ(report_.pulled, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "remote");
}

TEST_F(Apply, WithoutAMarkTheLocalSideIsOlderThanAnyRemoteChange) {
  s_.run(
      "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at, body) "
      "VALUES ('m1', 'local', 'user', 'global', 'user', '2026-01-01T00:00:00Z', "
      "'2030-01-01T00:00:00Z', "
      "'b')");
  s_.run("DELETE FROM sync_dirty");
  Envelope e{"memory", "m1", memory_data("remote", "remote body"), false, false};
  // Never synced here (a state reset): the remote version wins, however old.
  ASSERT_TRUE(apply({remote(key_, e, 2, 5)}).ok());
  EXPECT_EQ(report_.conflicts, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "remote");

  // Synced at 900 and changed since without a mark: a remote change after 900 wins.
  std::string id = derive_item_id(key_, "memory", "m1");
  s_.run("UPDATE sync_state SET hash = 'old-hash', ts = 900 WHERE item_id = ?1", id);
  s_.run("UPDATE memories SET name = 'local' WHERE id = 'm1'");
  s_.run("DELETE FROM sync_dirty");
  report_ = {};
  ASSERT_TRUE(apply({remote(key_, e, 3, 901)}).ok());
  EXPECT_EQ(report_.conflicts, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "remote");
}

TEST_F(Apply, TheChangeTimeSealedInTheEnvelopeCountsNotTheServices) {
  s_.run(
      "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at, body) "
      "VALUES ('m1', 'local', 'user', 'global', 'user', '2026-01-01T00:00:00Z', 't', 'local "
      "body')");
  std::string id = derive_item_id(key_, "memory", "m1");
  s_.run("INSERT INTO sync_state VALUES (?1, 'memory', 'm1', 'm1', 'old-hash', 900, 1)", id);
  s_.run("DELETE FROM sync_dirty");
  s_.run("INSERT INTO sync_dirty (kind, ref, at) VALUES ('memory', 'm1', 1001)");
  Envelope e{"memory", "m1", memory_data("remote", "remote body"), false, false};
  auto sealed = [&](int64_t sealed_ts, int64_t service_ts) {
    RemoteItem item = remote(key_, e, 2, service_ts);
    item.payload = encrypt_item(key_, item.id, *envelope_to_json(e, sealed_ts));
    return item;
  };

  // The service claims a later time than the sender sealed: the local change stays.
  ASSERT_TRUE(apply({sealed(1000, 5000)}).ok());
  EXPECT_EQ(report_.kept_local, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "local");

  // A rejected version older than the change just pushed is a rollback: never applied.
  report_ = {};
  ASSERT_TRUE(apply({sealed(950, 5000)}, /*rejected=*/true).ok());
  EXPECT_EQ(report_.errors, 1u);
  EXPECT_EQ(report_.pulled, 0u);
  EXPECT_EQ(report_.last_problem.value_or(""),
            "memory: the cloud sent a version older than the one here");
  EXPECT_EQ(text("SELECT name FROM memories"), "local");

  // A pulled version older than the one recorded as in sync is never applied either.
  s_.run("DELETE FROM sync_dirty");
  s_.run("UPDATE sync_state SET hash = 'old-hash' WHERE item_id = ?1", id);
  report_ = {};
  ASSERT_TRUE(apply({sealed(899, 5000)}).ok());
  EXPECT_EQ(report_.errors, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "local");
  EXPECT_EQ(state(id)->ts, 900);

  // The sealed time is what gets recorded.
  report_ = {};
  ASSERT_TRUE(apply({sealed(1200, 7)}).ok());
  EXPECT_EQ(report_.pulled, 1u);
  EXPECT_EQ(text("SELECT name FROM memories"), "remote");
  EXPECT_EQ(state(id)->ts, 1200);
}

TEST_F(Apply, AnotherIdeaUnderTheSameIdMovesToAFreshId) {
  s_.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', 'p', 't')");
  s_.run(
      "INSERT INTO memories (id, name, type, scope, project_id, author, created_at, updated_at, "
      "body) VALUES ('m1', 'mine', 'user', 'project', 1, 'user', '2025-01-01T00:00:00Z', 't', "
      "'my body')");
  s_.run("INSERT INTO memory_versions VALUES ('m1', 1, 'mine', '', 'older', 't', 'user')");
  s_.run("INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES ('m1', 1, 't')");
  Envelope e{"memory", "m1", memory_data("theirs", "their body", "~/p"), false, false};
  ASSERT_TRUE(apply({remote(key_, e, 1, 10)}).ok());
  EXPECT_EQ(report_.errors, 0u) << report_.last_problem.value_or("");
  EXPECT_EQ(report_.pulled, 1u);
  EXPECT_EQ(report_.conflicts, 0u);
  EXPECT_EQ(text("SELECT body FROM memories WHERE id = 'm1'"), "their body");
  std::string fresh = text("SELECT id FROM memories WHERE body = 'my body'");
  EXPECT_NE(fresh, "m1");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memory_versions WHERE memory_id = '" + fresh + "'"), 1);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memory_shares WHERE memory_id = '" + fresh + "'"), 1);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_dirty WHERE ref = 'm1:1'"), 0);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_dirty WHERE ref = '" + fresh + ":1'"), 1);

  // The same idea (same creation time) is the same memory: updated in place.
  e.data = memory_data("theirs", "edited", "~/p");
  ASSERT_TRUE(apply({remote(key_, e, 2, 20)}).ok());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories"), 2);
  EXPECT_EQ(text("SELECT body FROM memories WHERE id = 'm1'"), "edited");
}

TEST_F(Apply, AFailingItemRollsBackOnlyItself) {
  Json no_name = memory_data("x", "b", "~/new");
  no_name.erase("name");
  std::vector<RemoteItem> items = {
      remote(key_, {"memory", "m1", no_name, false, false}, 1, 10),
      remote(key_, {"memory", "m2", memory_data("fine", "b"), false, false}, 2, 10),
  };
  ASSERT_TRUE(apply(items).ok());
  EXPECT_EQ(report_.errors, 1u);
  EXPECT_EQ(report_.last_problem.value_or(""), "memory: item without name");
  EXPECT_EQ(report_.pulled, 1u);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM projects"), 0) << "the project made for it is gone";
  EXPECT_FALSE(state(items[0].id));
  EXPECT_EQ(text("SELECT name FROM memories"), "fine");
}

// Every row `sql` gives, as text: columns ended by '|', rows by a line.
std::string query_rows(store::DbConnection& conn, const char* sql) {
  std::string out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  while (stmt.ok()) {
    auto has_row = stmt->step();
    EXPECT_TRUE(has_row.ok()) << sql;
    if (!has_row.ok() || !*has_row) break;
    sql::Row row = stmt->row();
    for (int i = 0; i < row.column_count(); ++i) {
      out += row.is_null(i) ? "NULL" : std::string(row.text_view(i));
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// What the apply stored, every row of the tables it writes but for the times it takes from the
// clock, as text in a fixed order.
std::string stored_rows(store::DbConnection& conn, bool with_sync_state = true) {
  static constexpr const char* kQueries[] = {
      "SELECT seq, id, name, description, body, type, scope, topic, project_id, status, author, "
      "origin_session, source_path, created_at, updated_at, hidden_status FROM memories "
      "ORDER BY seq",
      "SELECT id, root, name, private FROM projects ORDER BY id",
      "SELECT id, kind, memory_id, project_id, session_id, detail FROM events ORDER BY id",
      "SELECT item_id, kind, natkey, local_ref, hash, ts, rev FROM sync_state ORDER BY item_id",
      "SELECT kind, ref FROM sync_dirty ORDER BY rowid",
      "SELECT rowid, name, description, body FROM memories_fts ORDER BY rowid",
      "SELECT rowid FROM memories_fts WHERE memories_fts MATCH 'together' ORDER BY rowid",
  };
  std::string out;
  for (const char* sql : kQueries) {
    if (!with_sync_state && std::string_view(sql).find("sync_state") != std::string_view::npos) {
      continue;
    }
    out += sql;
    out += '\n';
    out += query_rows(conn, sql);
  }
  return out;
}

// Counts the statements a connection runs that begin with a text.
class StatementCount {
 public:
  StatementCount(store::DbConnection& conn, std::string prefix)
      : conn_(conn), prefix_(std::move(prefix)) {
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &StatementCount::on_statement, this);
  }
  ~StatementCount() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void* text) {
    auto* me = static_cast<StatementCount*>(self);
    // A trigger's start is traced too, as "-- TRIGGER name" under its statement.
    if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with(me->prefix_)) ++me->count_;
    return 0;
  }
  store::DbConnection& conn_;
  std::string prefix_;
  int count_ = 0;
};

// New memories are inserted several a statement. One that the insert refuses (a value the schema's
// checks or unique columns refuse) must be counted and undone alone, exactly as when each memory
// was its own statement, and the rows of the others must be what one insert each stores.
TEST_F(Apply, NewMemoriesWrittenTogetherUndoOnlyTheOneTheInsertRefuses) {
  auto with = [](std::string field, std::string value) {
    return [field, value](Json& d) { d[field] = value; };
  };
  struct Case {
    std::string name;
    std::function<void(Json&)> fault;
    std::string problem;
    // m0 and m1 in one insert, m2 alone (its project is made first), then m3 to m8 in inserts of
    // four and two rows: when the first of these is refused, m3 to m8 one insert each (9 in all);
    // without a name m5 never comes to an insert and the others go in together (5).
    int inserts;
  } cases[] = {
      {"a type the schema refuses", with("type", "idea"),
       "memory: CHECK constraint failed: type IN ('user','feedback','project','reference')", 9},
      {"a status the schema refuses", with("status", "gone"),
       "memory: CHECK constraint failed: status IN ('new','reviewed','pinned','archived')", 9},
      {"an author the schema refuses", with("author", "robot"),
       "memory: CHECK constraint failed: author IN ('claude','user','import')", 9},
      {"a scope the schema refuses", with("scope", "team"),
       "memory: CHECK constraint failed: scope IN ('global','topic','project')", 9},
      {"a received source a local memory holds", with("source", "taken.md"),
       "memory: UNIQUE constraint failed: memories.source_path", 9},
      {"no name (refused before any insert)", [](Json& d) { d.erase("name"); },
       "memory: item without name", 5},
  };
  constexpr int kMemories = 9, kFaulty = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same items applied in one call (new memories together) and one call an item (each
    // memory its own insert, as before) must store the same rows.
    TestStore together, single;
    std::vector<RemoteItem> items = {remote(
        key_, {"project", "~/p", Json{{"name", "p"}, {"topics", Json::array()}}, false, false}, 1,
        10)};
    for (int i = 0; i < kMemories; ++i) {
      std::string id = fmt::format("m{}", i);
      // The third memory's project is not here yet: it is made first, between the others.
      Json data = memory_data(id, "written together " + id, i == 2 ? "~/q" : "~/p");
      if (i == kFaulty) c.fault(data);
      items.push_back(remote(key_, {"memory", id, data, false, false}, i + 2, 10));
    }
    Report together_report, single_report;
    for (TestStore* store : {&together, &single}) {
      store->run(
          "INSERT INTO memories (id, name, type, scope, author, source_path, created_at, "
          "updated_at) VALUES ('local', 'here', 'user', 'global', 'user', ?1, 'c', 'u')",
          fmt::format("cloud:m{}/taken.md", kFaulty));
    }
    {
      // One unit, however slow the build: the counts below are those of one unit.
      UnitBudgetForTests one_unit(std::chrono::minutes(10));
      StatementCount inserts(together.conn, "INSERT INTO memories ");
      ASSERT_TRUE(
          apply_remote_items(together.conn, key_, items, false, together_report, kSyncHome).ok());
      EXPECT_EQ(inserts.count(), c.inserts);
    }
    for (const RemoteItem& item : items) {
      ASSERT_TRUE(
          apply_remote_items(single.conn, key_, {item}, false, single_report, kSyncHome).ok());
    }
    EXPECT_EQ(together_report.errors, 1u);
    EXPECT_EQ(together_report.last_problem.value_or(""), c.problem);
    EXPECT_EQ(together_report.pulled, items.size() - 1);
    EXPECT_EQ(single_report.last_problem.value_or(""), c.problem);
    EXPECT_EQ(together.count("SELECT COUNT(*) FROM memories"), kMemories);
    EXPECT_EQ(
        together.count(fmt::format("SELECT COUNT(*) FROM memories WHERE id = 'm{}'", kFaulty)), 0);
    EXPECT_EQ(together.count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH "
                             "'together'"),
              kMemories - 1);
    EXPECT_TRUE(together.conn
                    .exec("INSERT INTO memories_fts(memories_fts) VALUES "
                          "('integrity-check')")
                    .ok());
    EXPECT_EQ(stored_rows(together.conn), stored_rows(single.conn));
  }
}

// A unit's new memories written together have their sync_state rows written once, by the unit's
// closing records, unless the unit writes something else after them; then before that. Either way
// sync_state gets the rows one item a call gives, in the same order (row numbers), and the change
// marks are cleared as one item a call clears them, for change times behind this clock (the marks
// stay) and ahead of it (the records clear them).
TEST_F(Apply, NewMemoriesRecordedOnceLeaveTheRowsAndMarksOfOneItemACall) {
  constexpr int64_t kPast = 10, kAhead = int64_t{9} << 40;  // 2009 and about 2284, in ms
  auto project = [&](const std::string& root, int rev) {
    return remote(key_,
                  {"project", root, Json{{"name", root}, {"topics", Json::array()}}, false, false},
                  rev, kPast);
  };
  auto memory = [&](const std::string& id, const std::string& body, int rev, int64_t ts) {
    return remote(key_, {"memory", id, memory_data(id, body, "~/p"), false, false}, rev, ts);
  };
  struct Case {
    std::string name;
    std::vector<RemoteItem> items;  // in kind order, then rev, as the apply sorts them
  };
  std::vector<Case> cases;
  for (int64_t ts : {kPast, kAhead}) {
    std::string when = ts == kPast ? " (times behind)" : " (times ahead)";
    cases.push_back({"only new memories" + when,
                     {project("~/p", 1), memory("m0", "a", 2, ts), memory("m1", "b", 3, ts),
                      memory("m2", "c", 4, ts)}});
    cases.push_back(
        {"new memories, then a link and a share" + when,
         {project("~/p", 1), project("~/q", 2), memory("m0", "a", 3, ts), memory("m1", "b", 4, ts),
          memory("m2", "c", 5, ts),
          remote(key_, {"link", "~/p\n~/q", Json{{"a", "~/p"}, {"b", "~/q"}}, false, false}, 6, ts),
          remote(key_,
                 {"share", "m1\n~/q", Json{{"memory", "m1"}, {"project", "~/q"}}, false, false}, 7,
                 ts)}});
    cases.push_back({"new memories, then one of them again" + when,
                     {project("~/p", 1), memory("m0", "a", 2, ts), memory("m1", "b", 3, ts),
                      memory("m2", "c", 4, ts), memory("m1", "b again", 5, ts + 1),
                      memory("m3", "d", 6, ts), memory("m4", "e", 7, ts)}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore together, single;
    Report together_report, single_report;
    {
      UnitBudgetForTests one_unit(std::chrono::minutes(10));
      ASSERT_TRUE(
          apply_remote_items(together.conn, key_, c.items, false, together_report, kSyncHome).ok());
    }
    for (const RemoteItem& item : c.items) {
      ASSERT_TRUE(
          apply_remote_items(single.conn, key_, {item}, false, single_report, kSyncHome).ok());
    }
    EXPECT_EQ(together_report.errors, 0u) << together_report.last_problem.value_or("");
    EXPECT_EQ(together_report.pulled, c.items.size());
    for (const char* sql :
         {"SELECT item_id, kind, natkey, local_ref, hash, ts, rev FROM sync_state ORDER BY rowid",
          "SELECT kind, ref FROM sync_dirty ORDER BY rowid"}) {
      EXPECT_EQ(query_rows(together.conn, sql), query_rows(single.conn, sql)) << sql;
    }
    EXPECT_EQ(stored_rows(together.conn), stored_rows(single.conn));
  }
}

// The units' snapshots keep the projects' rows from one unit to the next: a project the apply adds
// itself, or one another connection adds or changes between two units, must show in the later
// units' records as a snapshot read afresh shows it (a memory's item holds its project's root, and
// is in the cloud only while that project is not private).
TEST_F(Apply, EachUnitRecordsItsItemsWithTheProjectsAsTheyStandThen) {
  // One item a unit: the n-th unit applies items[n - 1].
  const std::vector<RemoteItem> items = {project("~/p", 1),      project("~/q", 2),
                                         memory("m1", "~/p", 3), memory("m2", "~/p", 4),
                                         memory("m3", "~/q", 5), memory("m4", "~/q", 6),
                                         memory("m5", "~/r", 7), memory("m6", "~/r", 8)};
  struct Case {
    std::string name;
    int before_unit;  // another connection writes as this unit begins (0: never)
    std::string sql;
  } cases[] = {
      {"nothing else writes (the apply adds ~/r for m5)", 0, ""},
      {"another connection adds the project of m5 and m6", 3,
       "INSERT INTO projects (root, name, created_at) VALUES ('/home/u/r', 'r', 'x')"},
      {"another connection makes the project of m3 and m4 private", 5,
       "UPDATE projects SET private = 1 WHERE root = '/home/u/q'"},
      {"another connection moves the project of m1 and m2", 4,
       "UPDATE projects SET root = '/home/u/p2' WHERE root = '/home/u/p'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    auto other = store::open_database(store.dir.path());
    ASSERT_TRUE(other.ok());
    Report report;
    {
      UnitBudgetForTests one_item_a_unit(std::chrono::milliseconds(0));
      testing::AtStatement at(store.conn, "BEGIN IMMEDIATE", [&](int n) {
        if (n == c.before_unit) testing::must(other->exec(c.sql), "the other connection's write");
      });
      ASSERT_TRUE(apply_remote_items(store.conn, key_, items, false, report, kSyncHome).ok());
      ASSERT_GE(at.count(), static_cast<int>(items.size()));
    }
    EXPECT_EQ(report.errors, 0u) << report.last_problem.value_or("");
    EXPECT_EQ(report.pulled, items.size());
    auto now = snapshot_local_items(store.conn, key_, kSyncHome);
    ASSERT_TRUE(now.ok());
    auto recorded = read_sync_state(store.conn);
    ASSERT_TRUE(recorded.ok());
    for (size_t i = std::max(c.before_unit, 1) - 1; i < items.size(); ++i) {
      SCOPED_TRACE(i);
      auto local = now->find(items[i].id);
      ASSERT_NE(local, now->end());
      auto row = recorded->find(items[i].id);
      ASSERT_NE(row, recorded->end());
      std::optional<std::string> want;
      if (local->second.present) want = local->second.hash;
      EXPECT_EQ(row->second.hash, want);
      EXPECT_EQ(row->second.local_ref, local->second.local_ref);
    }
  }
}

// The new memories written together find their project by its root as the projects stand when
// their unit runs: a project another connection moved between two units of one apply is not
// where the earlier unit found it.
TEST_F(Apply, NewMemoriesWrittenTogetherFindTheirProjectsAsAnotherConnectionLeftThem) {
  // Units of one item up to m1 and m1b; the rest in one unit, after the other connection's write.
  const std::vector<RemoteItem> items = {project("~/p", 1),      project("~/q", 2),
                                         memory("m1", "~/p", 3), memory("m1b", "~/q", 4),
                                         memory("m2", "~/p", 5), memory("m3", "~/p", 6),
                                         memory("m4", "~/q", 7), memory("m5", "~/p", 8)};
  constexpr int kLastUnitBegins = 5;
  struct Case {
    std::string name;
    std::string sql;
  } cases[] = {
      {"the project at ~/p moved away", "UPDATE projects SET root = '/home/u/p2' WHERE id = 1"},
      {"the project at ~/q moved to ~/p",
       "UPDATE projects SET root = '/home/u/old' WHERE id = 1; "
       "UPDATE projects SET root = '/home/u/p' WHERE id = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    auto other = store::open_database(store.dir.path());
    ASSERT_TRUE(other.ok());
    Report report;
    {
      UnitBudgetForTests one_item_a_unit(std::chrono::milliseconds(0));
      std::optional<UnitBudgetForTests> the_rest_together;
      testing::AtStatement at(store.conn, "BEGIN IMMEDIATE", [&](int n) {
        if (n != kLastUnitBegins) return;
        testing::must(other->exec(c.sql), "the other connection's write");
        the_rest_together.emplace(std::chrono::minutes(10));
      });
      ASSERT_TRUE(apply_remote_items(store.conn, key_, items, false, report, kSyncHome).ok());
      ASSERT_EQ(at.count(), kLastUnitBegins);
    }
    EXPECT_EQ(report.errors, 0u) << report.last_problem.value_or("");
    EXPECT_EQ(report.pulled, items.size());
    for (const auto& [id, root] : std::vector<std::pair<std::string, std::string>>{
             {"m2", "/home/u/p"}, {"m3", "/home/u/p"}, {"m4", "/home/u/q"}, {"m5", "/home/u/p"}}) {
      auto stored = store.conn.query_row(
          "SELECT p.root FROM memories m JOIN projects p ON p.id = m.project_id WHERE m.id = ?1",
          [](const sql::Row& r) { return r.get_text(0); }, id);
      ASSERT_TRUE(stored.ok()) << id;
      EXPECT_EQ(*stored, root) << id;
    }
  }
}

// The same memory twice in one list: the second is an update of the first, as one at a time.
TEST_F(Apply, TheSameNewMemoryTwiceInOneListIsInsertedThenUpdated) {
  std::vector<RemoteItem> items;
  for (int i = 0; i < 4; ++i) {
    std::string id = fmt::format("m{}", i % 2 == 0 ? i : 1);
    items.push_back(
        remote(key_, {"memory", id, memory_data(id, fmt::format("together {}", i)), false, false},
               i + 1, 10 + i));
  }
  TestStore single;
  Report single_report;
  for (const RemoteItem& item : items) {
    ASSERT_TRUE(
        apply_remote_items(single.conn, key_, {item}, false, single_report, kSyncHome).ok());
  }
  ASSERT_TRUE(apply(items).ok());
  EXPECT_EQ(report_.errors, 0u);
  EXPECT_EQ(report_.pulled, 4u);
  EXPECT_EQ(text("SELECT body FROM memories WHERE id = 'm1'"), "together 3");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memory_versions WHERE memory_id = 'm1'"), 1);
  EXPECT_EQ(stored_rows(s_.conn), stored_rows(single.conn));
}

// Memories imported from the same Claude Code file on two machines end up under one id. A pull
// that holds new memories back to insert them together must still find a copy among the ones it
// holds back, and among those stored before it, as one memory at a time does.
TEST_F(Apply, ImportedCopiesAreFoundAmongTheMemoriesWrittenTogether) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;  // the pulled copies, in pull order
    bool local_copy;               // a copy imported here first, as "m0"
  } cases[] = {
      {"the smaller id first", {"m1", "m2"}, false},
      {"the larger id first", {"m2", "m1"}, false},
      {"a copy imported here", {"m2", "m1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore together, single;
    std::vector<RemoteItem> items = {remote(
        key_, {"project", "~/p", Json{{"name", "p"}, {"topics", Json::array()}}, false, false}, 1,
        10)};
    int rev = 2;
    for (std::string other : {"a", "b"}) {
      Json data = memory_data(other, "together " + other, "~/p");
      items.push_back(remote(key_, {"memory", other, data, false, false}, rev++, 10));
    }
    for (const std::string& id : c.ids) {
      Json data = memory_data("notes", "together " + id, "~/p");
      data["author"] = "import";
      data["source"] = "notes.md";
      items.push_back(remote(key_, {"memory", id, data, false, false}, rev++, 10));
    }
    Report together_report, single_report;
    for (TestStore* store : {&together, &single}) {
      if (!c.local_copy) continue;
      store->run("INSERT INTO projects (root, name, created_at) VALUES (?1, 'p', 'c')",
                 *kSyncHome + "/p");
      store->run(
          "INSERT INTO memories (id, name, type, scope, project_id, author, source_path, "
          "created_at, updated_at) VALUES ('m0', 'notes', 'user', 'project', 1, 'import', "
          "'/home/u/.claude/projects/p/memory/notes.md', 'c', 'u')");
    }
    ASSERT_TRUE(
        apply_remote_items(together.conn, key_, items, false, together_report, kSyncHome).ok());
    for (const RemoteItem& item : items) {
      ASSERT_TRUE(
          apply_remote_items(single.conn, key_, {item}, false, single_report, kSyncHome).ok());
    }
    EXPECT_EQ(together_report.errors, 0u) << together_report.last_problem.value_or("");
    EXPECT_EQ(together.count("SELECT COUNT(*) FROM memories WHERE name = 'notes'"), 1);
    // One call an item records a copy that a later call merges away with the hash it had; one
    // call records it as gone, as the whole list in one call always did.
    EXPECT_EQ(stored_rows(together.conn, false), stored_rows(single.conn, false));
  }
}

// The apply lets the write-ahead log grow longer between checkpoints, widens the page cache and
// gathers the log's writes while it writes; the connection is shared, so its own settings come
// back after an apply, a failed one too.
TEST_F(Apply, TheConnectionsCheckpointAndCacheSettingsComeBackAfterAnApply) {
  struct Settings {
    int64_t checkpoint_pages, cache_size, synchronous;
    bool operator==(const Settings&) const = default;
  };
  auto settings = [&] {
    return Settings{s_.count("PRAGMA wal_autocheckpoint"), s_.count("PRAGMA cache_size"),
                    s_.count("PRAGMA synchronous")};
  };
  auto set = [&](Settings own) {
    ASSERT_TRUE(
        s_.conn.exec(fmt::format("PRAGMA wal_autocheckpoint={}", own.checkpoint_pages)).ok());
    ASSERT_TRUE(s_.conn.exec(fmt::format("PRAGMA cache_size={}", own.cache_size)).ok());
    ASSERT_TRUE(s_.conn.exec(fmt::format("PRAGMA synchronous={}", own.synchronous)).ok());
  };
  auto items = [&](const std::string& id) {
    return std::vector<RemoteItem>{
        remote(key_, {"memory", id, memory_data(id, "body"), false, false}, 1, 100)};
  };
  // The log's writes are gathered only while the apply runs: a batch can begin again after it.
  auto log_free = [&] { return store::LogWriteBatch::begin(s_.conn).active(); };
  ASSERT_TRUE(log_free());
  int n = 0;
  // The apply and the settling after it both lower a synchronous setting above NORMAL while they
  // run, and put it back.
  for (Settings own :
       {Settings{1000, -2000, 2}, Settings{250, 100, 1}, Settings{100000, -1048576, 3}}) {
    set(own);
    ASSERT_TRUE(apply(items(fmt::format("m{}", ++n))).ok());
    EXPECT_EQ(settings(), own) << n;
    EXPECT_TRUE(log_free()) << n;
  }
  {
    // A caller that gathers already keeps its batch through the apply.
    store::LogWriteBatch outer = store::LogWriteBatch::begin(s_.conn);
    ASSERT_TRUE(outer.active());
    ASSERT_TRUE(apply(items("m-outer")).ok());
    EXPECT_FALSE(log_free());
  }
  EXPECT_TRUE(log_free());
  set({1000, -2000, 2});
  ASSERT_TRUE(s_.conn
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON sync_state "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  Status failed = apply(items("m0"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "refused");
  EXPECT_EQ(settings(), (Settings{1000, -2000, 2}));
  EXPECT_TRUE(log_free());
}

// A memory already here, updated from another machine with a value the schema refuses, is refused
// as the schema refuses it, and keeps what it held.
TEST_F(Apply, AnUpdateWithAValueTheSchemaRefusesIsRefusedAndChangesNothing) {
  struct Case {
    std::string field, value, problem;
  } cases[] = {
      {"type", "idea",
       "memory: CHECK constraint failed: type IN ('user','feedback','project','reference')"},
      {"scope", "team", "memory: CHECK constraint failed: scope IN ('global','topic','project')"},
      {"status", "gone",
       "memory: CHECK constraint failed: status IN ('new','reviewed','pinned','archived')"},
      {"author", "robot", "memory: CHECK constraint failed: author IN ('claude','user','import')"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string id = fmt::format("m{}", ++n);
    ASSERT_TRUE(
        apply({remote(key_, {"memory", id, memory_data(id, "first"), false, false}, 1, 100)}).ok());
    Json changed = memory_data(id, "second");
    changed[c.field] = c.value;
    report_ = {};
    ASSERT_TRUE(apply({remote(key_, {"memory", id, changed, false, false}, 2, 200)}).ok());
    EXPECT_EQ(report_.errors, 1u);
    EXPECT_EQ(report_.last_problem.value_or(""), c.problem);
    EXPECT_EQ(
        text(fmt::format("SELECT body || '|' || {} FROM memories WHERE id = '{}'", c.field, id)),
        "first|" + memory_data(id, "first")[c.field].get<std::string>());
  }
}

// The pauses between an apply's units: each owes a quarter of the time its unit held the lock
// (between 0.5 and 25 ms); a pause that a log copy made longer lends the excess to the next ones,
// up to 100 ms, and they never drop below the floor. Over every run of units the lock stays free
// at least as long as the pauses owed, and never more than 100 ms of it is lent.
TEST(UnitPauses, ALongCopyShortensTheNextPausesByAtMostTheCredit) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::vector<int> held_ms;   // each unit's time holding the lock
    std::vector<int> copy_ms;   // the log copy in the pause after it (0: none)
    std::vector<int> least_us;  // the pause asked for after each unit
  };
  const std::vector<Case> cases = {
      {"no copies: a quarter each", {40, 40, 8, 100}, {0, 0, 0, 0}, {10000, 10000, 2000, 25000}},
      {"short units pause the floor", {1, 1, 1}, {0, 0, 0}, {500, 500, 500}},
      {"a copy within the pause owed lends nothing",
       {40, 40, 40},
       {6, 0, 0},
       {10000, 10000, 10000}},
      {"a 130 ms copy lends 100 ms, paid back by the next eleven",
       std::vector<int>(13, 40),
       {130, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {10000, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 5000, 10000}},
      {"a copy while in credit tops it up to the cap only",
       std::vector<int>(8, 100),
       {300, 50, 0, 0, 0, 0, 0, 0},
       {25000, 500, 500, 500, 500, 500, 23000, 25000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.held_ms.size(), c.copy_ms.size());
    ASSERT_EQ(c.held_ms.size(), c.least_us.size());
    UnitPauses pauses;
    UnitPauses::Duration owed{0}, taken{0};
    for (size_t i = 0; i < c.held_ms.size(); ++i) {
      auto held = milliseconds(c.held_ms[i]);
      auto least = pauses.least_after(held);
      EXPECT_EQ(least, microseconds(c.least_us[i])) << "unit " << i;
      EXPECT_GE(least, UnitPauses::kLeast) << "unit " << i;
      // The pause lasts what it asked for, or its copy if that runs longer.
      auto took = std::max<UnitPauses::Duration>(least, milliseconds(c.copy_ms[i]));
      pauses.took(held, took);
      owed += UnitPauses::owed_after(held);
      taken += took;
      EXPECT_GE(taken, owed) << "free less than owed after unit " << i;
    }
  }
}

TEST_F(Apply, RecordingClearsOnlyMarksUpToItsTime) {
  s_.run(
      "INSERT INTO sync_dirty (kind, ref, at) VALUES ('memory', 'a', 5000), ('memory', 'b', "
      "5001), ('chat', 'a', 1)");
  ASSERT_TRUE(
      record_synced_item(s_.conn, {"id-a", "memory", "a", "a", std::nullopt, 5000}, 3).ok());
  ASSERT_TRUE(
      record_synced_item(s_.conn, {"id-b", "memory", "b", "b", std::string("h"), 5000}, 4).ok());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_dirty"), 2);
  ASSERT_TRUE(
      record_synced_item(s_.conn, {"id-b", "memory", "b", "b", std::string("h2"), 6000}, 9).ok());
  EXPECT_EQ(text("SELECT hash || rev || ts FROM sync_state WHERE item_id = 'id-b'"), "h296000");
}

// Records written several a statement leave sync_state and the change marks exactly as the two
// plain statements a record leave them one record at a time: the rows in the same order (rowids),
// a later record of an id over an earlier one (in the same statement or not) and over a row already
// there, and each record's marks cleared up to its own time, whatever the other records of the
// statement clear.
TEST(SyncRecords, SeveralAStatementWriteWhatOneAtATimeWrites) {
  auto one_at_a_time = [](TestStore& s, const SyncRecord& r) {
    s.run(
        "INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts, rev) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(item_id) DO UPDATE SET kind=excluded.kind, "
        "natkey=excluded.natkey, local_ref=excluded.local_ref, hash=excluded.hash, "
        "ts=excluded.ts, rev=COALESCE(excluded.rev, sync_state.rev)",
        r.row.item_id, r.row.kind, r.row.natkey, r.row.local_ref, r.row.hash, r.row.ts, r.rev);
    s.run("DELETE FROM sync_dirty WHERE kind = ?1 AND ref = ?2 AND at <= ?3", r.row.kind,
          r.row.local_ref, r.row.ts);
  };
  auto seed = [](TestStore& s) {
    s.exec(
        "INSERT INTO sync_state VALUES ('id7', 'chat', 'old', 'old', 'h', 1, 99), "
        "('elsewhere', 'memory', 'e', 'e', NULL, 1, 5)");
    for (int k = 0; k < 40; ++k) {
      for (const char* kind : {"chat", "memory"}) {
        s.run("INSERT INTO sync_dirty (kind, ref, at) VALUES (?1, ?2, ?3)", kind,
              fmt::format("r{}", k), 1000 + k * 5);
      }
    }
  };
  auto contents = [](TestStore& s) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT rowid || '|' || item_id || '|' || kind || '|' || natkey || '|' || local_ref || "
          "'|' || IFNULL(hash, '-') || '|' || ts || '|' || IFNULL(rev, '-') FROM sync_state "
          "ORDER BY rowid",
          "SELECT kind || '|' || ref || '|' || at FROM sync_dirty ORDER BY kind, ref"}) {
      auto rows = s.conn.query_all(sql, [](const sql::Row& r) { return r.get_text(0); });
      EXPECT_TRUE(rows.ok());
      if (rows.ok()) out.insert(out.end(), rows->begin(), rows->end());
    }
    return out;
  };
  // Counts below, at and across the statements' size, ids and references repeating.
  for (size_t n : {size_t{1}, size_t{3}, size_t{64}, size_t{65}, size_t{150}}) {
    SCOPED_TRACE(n);
    std::vector<SyncRecord> records;
    for (size_t i = 0; i < n; ++i) {
      std::optional<std::string> hash;
      if (i % 3) hash = fmt::format("h{}", i);
      int64_t ts = 1000 + static_cast<int64_t>(i * 37 % 220);
      records.push_back({{fmt::format("id{}", i % 50), i % 2 ? "memory" : "chat",
                          fmt::format("k{}", i), fmt::format("r{}", i % 40), hash, ts},
                         static_cast<int64_t>(i + 1)});
    }
    TestStore single, together;
    seed(single);
    seed(together);
    for (const SyncRecord& r : records) one_at_a_time(single, r);
    ASSERT_TRUE(record_synced_items(together.conn, records).ok());
    EXPECT_EQ(contents(together), contents(single));
    EXPECT_LT(together.count("SELECT COUNT(*) FROM sync_dirty"), 80);  // some marks were due
  }
}

// The marks read after records written several a statement are the marks read right after each
// record one at a time, and the rows and the marks left are the same: items repeating (the same
// kind and reference again, at once or further on, across the statements' size), marks behind and
// ahead of the records' times, marks read for none, some and every record.
TEST(SyncRecords, MarksReadWithSeveralAStatementAreTheMarksReadRightAfterEachRecord) {
  auto seed = [](TestStore& s) {
    // Marks among the records' times, and every third one after all of them.
    for (int k = 0; k < 30; ++k) {
      for (const char* kind : {"chat", "memory"}) {
        s.run("INSERT INTO sync_dirty (kind, ref, at) VALUES (?1, ?2, ?3)", kind,
              fmt::format("r{}", k), k % 3 == 2 ? 9000 : 1000 + k * 7);
      }
    }
  };
  auto contents = [](TestStore& s) {
    return std::pair(query_rows(s.conn, "SELECT rowid, * FROM sync_state ORDER BY rowid"),
                     query_rows(s.conn, "SELECT * FROM sync_dirty ORDER BY kind, ref"));
  };
  auto mark_of = [](TestStore& s, const SyncRecord& r) {
    return s.conn.query_optional(
        "SELECT at FROM sync_dirty WHERE kind = ?1 AND ref = ?2",
        [](const sql::Row& row) { return row.get_int(0); }, r.row.kind, r.row.local_ref);
  };
  struct Case {
    size_t count, refs, read_every;  // records, distinct references, a mark read every n records
  } cases[] = {{1, 1, 1},   {2, 1, 1},    {5, 5, 2},     {40, 3, 1}, {64, 64, 1},
               {65, 30, 3}, {150, 30, 1}, {150, 150, 4}, {90, 7, 0}, {200, 25, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} records over {} references, a mark every {}", c.count, c.refs,
                             c.read_every));
    std::vector<SyncRecord> records;
    std::vector<size_t> read_after;
    for (size_t i = 0; i < c.count; ++i) {
      int64_t ts = 1000 + static_cast<int64_t>(i * 41 % 230);
      records.push_back({{fmt::format("id{}", i % 45), i % 3 ? "chat" : "memory",
                          fmt::format("k{}", i), fmt::format("r{}", i * 7 % c.refs),
                          i % 4 ? std::optional<std::string>() : fmt::format("h{}", i), ts},
                         static_cast<int64_t>(i + 1)});
      if (c.read_every && i % c.read_every == 0) read_after.push_back(i);
    }
    TestStore single, together;
    seed(single);
    seed(together);
    std::vector<std::optional<int64_t>> expected;
    for (size_t i = 0, next = 0; i < records.size(); ++i) {
      ASSERT_TRUE(record_synced_item(single.conn, records[i].row, records[i].rev).ok());
      if (next < read_after.size() && read_after[next] == i) {
        auto mark = mark_of(single, records[i]);
        ASSERT_TRUE(mark.ok());
        expected.push_back(*mark);
        ++next;
      }
    }
    auto marks = record_synced_items_reading_marks(together.conn, records, read_after);
    ASSERT_TRUE(marks.ok()) << marks.error().text();
    EXPECT_EQ(*marks, expected);
    EXPECT_EQ(contents(together), contents(single));
    // Some marks read were cleared by their own record and some stood.
    if (c.count >= 40 && c.read_every) {
      EXPECT_NE(std::count(expected.begin(), expected.end(), std::nullopt), 0);
      EXPECT_NE(std::count(expected.begin(), expected.end(), std::nullopt),
                static_cast<std::ptrdiff_t>(expected.size()));
    }
  }
}

// Settling several unsettled items a call records what settling them one a call records: each
// item's mark is read as the records before it left it, so a later entry of the same chat sees the
// mark its earlier entry cleared (or left), and an entry whose mark moved keeps its row as it is.
TEST_F(Apply, SettlingTogetherRecordsWhatSettlingOneACallRecords) {
  constexpr int64_t kBehind = 10, kAhead = int64_t{9} << 40;  // 1970 and about 2284, in ms
  auto fill = [](TestStore& s) {
    s.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', 'p', 't')");
    for (int c = 0; c < 5; ++c) {
      std::string chat = fmt::format("c{}", c);
      s.run("INSERT INTO sessions (id, project_id, started_at) VALUES (?1, 1, 't')", chat);
      s.run(
          "INSERT INTO memories (id, name, type, scope, author, origin_session, created_at, "
          "updated_at) VALUES (?1, 'n', 'user', 'global', 'user', ?2, 't', 't')",
          "m-" + chat, chat);
    }
    // Every chat's mark at the same moment, so that both stores hold the same marks.
    s.run("UPDATE sync_dirty SET at = 5000");
  };
  auto chat = [&](int c, int64_t ts, int64_t rev, std::optional<int64_t> mark,
                  std::string ref = "") {
    std::string id = fmt::format("c{}", c);
    AppliedItem item{derive_item_id(key_, "chat", id), "chat", id, id, ts, rev, false};
    return UnsettledItem{item, ref.empty() ? id : ref, mark};
  };
  struct Case {
    std::string name;
    std::vector<UnsettledItem> unsettled;
  };
  std::vector<Case> cases = {
      {"each chat once, its mark as left or moved",
       {chat(0, kAhead, 1, 5000), chat(1, kBehind, 2, 5000), chat(2, kAhead, 3, 4999),
        chat(3, kAhead, 4, std::nullopt), chat(4, kBehind, 5, 5000, "elsewhere")}},
      {"a chat again after its record cleared its mark",
       {chat(0, kAhead, 1, 5000), chat(1, kAhead, 2, 5000), chat(0, kAhead + 1, 3, std::nullopt),
        chat(2, kAhead, 4, 5000)}},
      {"a chat again after its record left its mark",
       {chat(0, kBehind, 1, 5000), chat(1, kAhead, 2, 5000), chat(0, kAhead, 3, 5000),
        chat(0, kAhead + 1, 4, std::nullopt), chat(3, kBehind, 5, 5000)}},
      {"a chat again, expecting the mark its earlier entry would clear",
       {chat(2, kAhead, 1, 5000), chat(2, kAhead + 1, 2, 5000), chat(4, kBehind, 3, 5000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore together, single;
    fill(together);
    fill(single);
    ASSERT_TRUE(settle_applied_items(together.conn, key_, c.unsettled, kSyncHome).ok());
    for (const UnsettledItem& u : c.unsettled) {
      ASSERT_TRUE(settle_applied_items(single.conn, key_, std::span(&u, 1), kSyncHome).ok());
    }
    for (const char* sql : {"SELECT rowid, * FROM sync_state ORDER BY rowid",
                            "SELECT * FROM sync_dirty ORDER BY kind, ref"}) {
      EXPECT_EQ(query_rows(together.conn, sql), query_rows(single.conn, sql)) << sql;
    }
    EXPECT_NE(together.count("SELECT COUNT(*) FROM sync_state WHERE hash IS NOT NULL"), 0);
  }
}

TEST_F(Apply, ResetForgetsTheCloudCopyOnly) {
  s_.run("INSERT INTO sync_state VALUES ('i', 'memory', 'm', 'm', 'h', 1, 1)");
  s_.run("INSERT INTO sync_dirty VALUES ('memory', 'm', 1)");
  for (const char* key : {"cloud.cursor", "cloud.last_sync", "cloud.last_report",
                          "cloud.last_error", "cloud.email", "cloud.enabled"}) {
    s_.run("INSERT INTO settings (key, value) VALUES (?1, 'v')", key);
  }
  ASSERT_TRUE(reset_local_sync_state(s_.conn).ok());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_state"), 0);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_dirty"), 1);
  EXPECT_EQ(text("SELECT group_concat(key, ',') FROM (SELECT key FROM settings ORDER BY key)"),
            "cloud.email,cloud.enabled");
}

// ---- One item by kind ----

class ApplyItem : public Apply {
 protected:
  Result<std::string> one(Envelope e) { return apply_remote_item(s_.conn, e, kSyncHome); }
};

TEST_F(ApplyItem, PortableRootsExpandUnderTheHomeFolder) {
  EXPECT_EQ(expand_portable_root("~", kSyncHome), "/home/u");
  EXPECT_EQ(expand_portable_root("~/a/b", kSyncHome), "/home/u/a/b");
  EXPECT_EQ(expand_portable_root("D:/work", kSyncHome), "D:/work");
  EXPECT_EQ(expand_portable_root("~/a", std::nullopt), "~/a");
}

TEST_F(ApplyItem, ProjectDeletions) {
  testing::add_sync_fixture(s_);
  EXPECT_EQ(one({"project", "~/code/app", std::nullopt, true, false}).value(), "2");
  EXPECT_EQ(s_.count("SELECT private FROM projects WHERE id = 2"), 0);
  EXPECT_EQ(one({"project", "~/code/app", std::nullopt, true, true}).value(), "2");
  EXPECT_EQ(one({"project", "~/code/app", std::nullopt, true, true}).value(), "2");
  EXPECT_EQ(s_.count("SELECT private FROM projects WHERE id = 2"), 1);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM events WHERE kind = 'made_private'"), 1);
  EXPECT_EQ(one({"project", "~/nowhere", std::nullopt, true, true}).value(), "");
  EXPECT_EQ(one({"link", "~/a\n~/b", std::nullopt, true, true}).value(), "5:6");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM project_links"), 2) << "keep_local deletes nothing";
}

TEST_F(ApplyItem, ChatMemoryLinkAndShareDeletions) {
  testing::add_sync_fixture(s_);
  s_.run("UPDATE sessions SET transcript_path = '/t.jsonl' WHERE id = 'c-app'");
  EXPECT_EQ(one({"chat", "c-app", std::nullopt, true, false}).value(), "c-app");
  EXPECT_EQ(one({"chat", "c-empty", std::nullopt, true, false}).value(), "c-empty");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sessions WHERE id IN ('c-app', 'c-empty')"), 1);

  // Deleted on another machine is deleted for good, whatever the status here: an archived copy
  // would only be sent back.
  EXPECT_EQ(one({"memory", "m-glob", std::nullopt, true, false}).value(), "m-glob");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories WHERE id = 'm-glob'"), 0);
  EXPECT_EQ(one({"memory", "m-glob", std::nullopt, true, false}).value(), "m-glob");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM events WHERE kind = 'deleted'"), 1);
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM events WHERE kind = 'archived'"), 0);

  EXPECT_EQ(one({"link", "~/b\n~/a", std::nullopt, true, false}).value(), "5:6");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM project_links WHERE a = 5"), 0);
  EXPECT_EQ(one({"share", "m-app\n~/secret", std::nullopt, true, false}).value(), "m-app:4");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memory_shares WHERE memory_id = 'm-app'"), 0);
  s_.run("UPDATE memories SET status = 'archived', hidden_status = 'reviewed' WHERE id = 'm-app'");
  EXPECT_EQ(one({"memory", "m-app", std::nullopt, true, false}).value(), "m-app");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories WHERE id = 'm-app'"), 0);
  EXPECT_EQ(one({"link", "~/x\n~/a", std::nullopt, true, false}).value(), "");
  auto unknown = one({"tag", "t", std::nullopt, true, false});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "unknown item kind tag");
}

TEST_F(ApplyItem, ProjectUpsertsTopicsAndRemoval) {
  testing::add_sync_fixture(s_);
  ASSERT_TRUE(one({"project", "~/code/app", Json{{"name", "renamed"}}, false, false}).ok());
  EXPECT_EQ(text("SELECT name FROM projects WHERE id = 2"), "renamed");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM project_topics WHERE project_id = 2"), 0);
  ASSERT_TRUE(
      one({"project", "~/code/app",
           Json{{"name", "renamed"}, {"topics", {"b", "a"}}, {"hidden", true}}, false, false})
          .ok());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM project_topics WHERE project_id = 2"), 2);
  EXPECT_EQ(s_.count("SELECT hidden_at IS NOT NULL FROM projects WHERE id = 2"), 1);
  ASSERT_TRUE(one({"project", "~/code/app", Json{{"name", "renamed"}}, false, false}).ok());
  EXPECT_EQ(s_.count("SELECT hidden_at IS NOT NULL FROM projects WHERE id = 2"), 0);
  for (const Json& bad : {Json{{"name", "n"}, {"topics", nullptr}},
                          Json{{"name", "n"}, {"topics", "a"}}, Json{{"topics", Json::array()}}}) {
    EXPECT_FALSE(one({"project", "~/code/app", bad, false, false}).ok()) << bad.dump();
  }
  EXPECT_EQ(one({"project", "~/q", std::nullopt, false, false}).error().text(),
            "item without data");
}

TEST_F(ApplyItem, AProjectMadePrivateHereIsNeverOverwritten) {
  testing::add_sync_fixture(s_);
  // Project 4 (~/secret) is private by this machine's own choice.
  s_.run("INSERT INTO project_topics (project_id, topic) VALUES (4, 'mine')");
  s_.run("UPDATE projects SET hidden_at = 't' WHERE id = 4");
  Envelope upsert{"project", "~/secret", Json{{"name", "secret-default"}}, false, false};
  EXPECT_TRUE(local_copy_is_private(s_.conn, upsert, kSyncHome).value());
  EXPECT_EQ(one(upsert).value(), "4");
  EXPECT_EQ(text("SELECT name || '|' || private || '|' || (hidden_at IS NOT NULL) FROM projects "
                 "WHERE id = 4"),
            "secret|1|1");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM project_topics WHERE project_id = 4"), 1);
  Envelope memory{"memory", "m-priv", memory_data("x", "y", "~/secret"), false, false};
  EXPECT_TRUE(local_copy_is_private(s_.conn, memory, kSyncHome).value());
  memory.deleted = true;
  EXPECT_TRUE(local_copy_is_private(s_.conn, memory, kSyncHome).value());
  memory.keep_local = true;
  EXPECT_FALSE(local_copy_is_private(s_.conn, memory, kSyncHome).value());
  EXPECT_FALSE(local_copy_is_private(
                   s_.conn, {"project", "~/code/app", Json{{"name", "a"}}, false, false}, kSyncHome)
                   .value());

  // Made private by another machine's keep-local deletion: shared again when it sends the project.
  ASSERT_TRUE(one({"project", "~/code/app", std::nullopt, true, true}).ok());
  Envelope again{"project", "~/code/app", Json{{"name", "app"}}, false, false};
  EXPECT_FALSE(local_copy_is_private(s_.conn, again, kSyncHome).value());
  EXPECT_EQ(one(again).value(), "2");
  EXPECT_EQ(s_.count("SELECT private FROM projects WHERE id = 2"), 0);
  EXPECT_EQ(s_.events().back(), "made_shared|-|2|-|from another Mac");

  // Made private here after that: the user's choice holds.
  ASSERT_TRUE(one({"project", "~/code/app", std::nullopt, true, true}).ok());
  s_.run("UPDATE projects SET private = 1 WHERE id = 2");
  s_.run("INSERT INTO events (at, kind, project_id) VALUES ('t', 'made_private', 2)");
  EXPECT_TRUE(local_copy_is_private(s_.conn, again, kSyncHome).value());
  EXPECT_EQ(one(again).value(), "2");
  EXPECT_EQ(s_.count("SELECT private FROM projects WHERE id = 2"), 1);
}

TEST_F(ApplyItem, AReceivedSourceIsKeptAsAMarker) {
  s_.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', 'p', 't')");
  Json data = memory_data("n", "body", "~/p");
  data["author"] = "import";
  data["source"] = "notes.md";
  ASSERT_TRUE(one({"memory", "m1", data, false, false}).ok());
  EXPECT_EQ(text("SELECT source_path FROM memories WHERE id = 'm1'"), "cloud:m1/notes.md");
  auto snapshot = snapshot_local_items(s_.conn, key_, kSyncHome).value();
  EXPECT_EQ(Json::parse(snapshot.at(derive_item_id(key_, "memory", "m1")).text).at("source"),
            "notes.md");
  // A source that is not a bare file name is not stored; an existing path is never replaced.
  data["source"] = "../x.md";
  ASSERT_TRUE(one({"memory", "m2", data, false, false}).ok());
  EXPECT_EQ(s_.count("SELECT source_path IS NULL FROM memories WHERE id = 'm2'"), 1);
  s_.run("UPDATE memories SET source_path = '/real/notes.md' WHERE id = 'm1'");
  data["source"] = "notes.md";
  ASSERT_TRUE(one({"memory", "m1", data, false, false}).ok());
  EXPECT_EQ(text("SELECT source_path FROM memories WHERE id = 'm1'"), "/real/notes.md");
}

TEST_F(ApplyItem, ChatUpsertsKeepAChatWithATranscript) {
  testing::add_sync_fixture(s_);
  s_.run("UPDATE sessions SET transcript_path = '/t.jsonl', title = NULL WHERE id = 'c-app'");
  Json data = {{"project", "~/b"},
               {"title", "remote title"},
               {"first_prompt", "p"},
               {"started_at", "2030"},
               {"hidden", true}};
  EXPECT_EQ(one({"chat", "c-app", data, false, false}).value(), "c-app");
  EXPECT_EQ(text("SELECT project_id || '|' || title || '|' || started_at || '|' || "
                 "(hidden_at IS NOT NULL) FROM sessions WHERE id = 'c-app'"),
            "2|remote title|2026-01-02T00:00:00Z|1");
  EXPECT_EQ(one({"chat", "c-new", data, false, false}).value(), "c-new");
  EXPECT_EQ(text("SELECT project_id || '|' || title || '|' || started_at FROM sessions WHERE id = "
                 "'c-new'"),
            "5|remote title|2030");
  data.erase("started_at");
  EXPECT_EQ(one({"chat", "c-other", data, false, false}).error().text(), "item without started_at");
}

TEST_F(ApplyItem, MemoryUpdatesKeepAVersionOnlyWhenTheTextChanged) {
  testing::add_sync_fixture(s_);
  Json data = memory_data("idea m-glob", "the body");
  data["description"] = "one line";
  data["status"] = "pinned";
  data.erase("updated_at");
  FakeClock clock(TimePoint(std::chrono::seconds(1'800'000'000)));
  ScopedClock installed(clock);
  ASSERT_TRUE(one({"memory", "m-glob", data, false, false}).ok());
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memory_versions"), 0);
  EXPECT_EQ(text("SELECT status || '|' || updated_at FROM memories WHERE id = 'm-glob'"),
            "pinned|" + format_utc(clock.now()));
  data["body"] = "new body";
  ASSERT_TRUE(one({"memory", "m-glob", data, false, false}).ok());
  EXPECT_EQ(text("SELECT body FROM memory_versions WHERE memory_id = 'm-glob'"), "the body");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM events WHERE kind = 'synced'"), 2);
  data["type"] = "bogus";
  EXPECT_FALSE(one({"memory", "m-glob", data, false, false}).ok());
}

TEST_F(ApplyItem, TheSameImportedMemoryEndsUnderOneId) {
  s_.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', 'p', 't')");
  auto imported = [&](const std::string& id, const std::string& path) {
    s_.run(
        "INSERT INTO memories (id, name, type, scope, project_id, author, source_path, "
        "created_at, updated_at) VALUES (?1, 'n', 'user', 'project', 1, 'import', ?2, 't', 't')",
        id, path);
  };
  imported("m5", "/home/u/.claude/projects/x/memory/a_b.md");
  imported("m6", "C:\\claude\\memory\\notes.md");
  s_.run("INSERT INTO memory_versions VALUES ('m6', 1, 'n', '', '', 't', 'user')");
  Json data = memory_data("n", "body", "~/p");
  data["author"] = "import";

  // Here the local id sorts first: the remote memory maps onto it and nothing is written.
  data["source"] = "a_b.md";
  auto mapped = one({"memory", "m9", data, false, false});
  ASSERT_TRUE(mapped.ok()) << mapped.error().text();
  EXPECT_EQ(*mapped, "m5");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories"), 2);
  // The name matches exactly: "aXb.md" is another file, even though LIKE's "_" would match it.
  data["source"] = "aXb.md";
  s_.run("UPDATE memories SET source_path = '/m/a_b.md' WHERE id = 'm5'");
  auto separate = one({"memory", "m8", data, false, false});
  ASSERT_TRUE(separate.ok()) << separate.error().text();
  EXPECT_EQ(*separate, "m8");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories"), 3);

  // There the remote id sorts first: the local memory takes it, versions and all.
  data["source"] = "notes.md";
  // As in the apply, inside a transaction: the foreign keys are checked at its commit.
  s_.exec("BEGIN IMMEDIATE");
  auto rekeyed = one({"memory", "m1", data, false, false});
  ASSERT_TRUE(rekeyed.ok()) << rekeyed.error().text();
  ASSERT_TRUE(s_.conn.exec("COMMIT").ok());
  EXPECT_EQ(*rekeyed, "m1");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM memories WHERE id = 'm6'"), 0);
  EXPECT_EQ(text("SELECT memory_id FROM memory_versions"), "m1");
  EXPECT_EQ(s_.count("SELECT COUNT(*) FROM events WHERE kind = 'merged' AND memory_id = 'm1'"), 1);
}

TEST_F(ApplyItem, LinksAndShares) {
  testing::add_sync_fixture(s_);
  EXPECT_EQ(one({"link", "~/x\n~/y", Json{{"a", "~/x"}, {"b", "~/y"}}, false, false}).value(),
            "7:8");
  EXPECT_EQ(one({"link", "~\n~", Json{{"a", "~"}, {"b", "~"}}, false, false}).error().text(),
            "link to itself");
  EXPECT_EQ(one({"share", "m-x\n~/a", Json{{"memory", "m-x"}, {"project", "~/a"}}, false, false})
                .error()
                .text(),
            "shared memory m-x not here");
  s_.run("INSERT INTO sync_state VALUES ('i', 'memory', 'm-x', 'm-app', NULL, 1, 1)");
  EXPECT_EQ(
      one({"share", "m-x\n~/a", Json{{"memory", "m-x"}, {"project", "~/a"}}, false, false}).value(),
      "m-app:6");
  // A memory here under the id the share names is the one shared, whatever a sync row maps it to.
  s_.run("INSERT INTO sync_state VALUES ('j', 'memory', 'm-app', 'm1', NULL, 1, 1)");
  EXPECT_EQ(
      one({"share", "m-app\n~/a", Json{{"memory", "m-app"}, {"project", "~/a"}}, false, false})
          .value(),
      "m-app:6");
}

}  // namespace
}  // namespace cairn::cloud
