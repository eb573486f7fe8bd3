#include "core/cloud/items.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/sync_fixture.h"

namespace cairn::cloud {
namespace {

using testing::kSyncHome;
using testing::TestStore;

// kind + "|" + natkey -> item, for readable lookups.
std::map<std::string, LocalItem> by_name(const Snapshot& snapshot, const MasterKey& key) {
  std::map<std::string, LocalItem> out;
  for (const auto& [id, item] : snapshot) {
    EXPECT_EQ(id, derive_item_id(key, item.kind, item.natkey));
    out[item.kind + "|" + item.natkey] = item;
  }
  return out;
}

TEST(PortableRoot, TurnsTheHomeFolderIntoATilde) {
  struct Case {
    const char* root;
    const char* expected;
  } cases[] = {
      {"/home/u", "~"},
      {"/home/u/code/app", "~/code/app"},
      {"/home/u/", "~/"},
      {"/home/U/code/app", "/home/U/code/app"},
      {"/home/user/x", "/home/user/x"},
      {"/home/u\\x", "/home/u\\x"},
      {"/srv/x", "/srv/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(portable_root(c.root, kSyncHome), c.expected) << c.root;
  EXPECT_EQ(portable_root("/home/u/x", std::nullopt), "/home/u/x");
}

TEST(PortableRoot, WindowsRootsTurnBackslashesAfterTheProfile) {
  std::optional<std::string> profile = std::string("C:\\Users\\u");
  struct Case {
    const char* root;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\u", "~"},
      {"C:\\Users\\u\\code\\app", "~/code/app"},
      {"C:\\Users\\u/code\\app", "~/code\\app"},
      {"c:\\users\\u\\code", "c:\\users\\u\\code"},
      {"D:\\work", "D:\\work"},
      {"C:\\Users\\uv\\x", "C:\\Users\\uv\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portable_root_windows(c.root, profile), c.expected) << c.root;
  }
  EXPECT_EQ(portable_root_windows("C:\\Users\\u\\x", std::nullopt), "C:\\Users\\u\\x");
}

TEST(ContentHash, IsCanonicalJsonHashed) {
  Json a = parse_strict(R"({"b":"x","a":["2","1"],"c":null,"d":true})").value();
  Json b = parse_strict(R"({"d":true,"c":null,"a":["2","1"],"b":"x"})").value();
  EXPECT_EQ(canonical_json(a), R"({"a":["2","1"],"b":"x","c":null,"d":true})");
  EXPECT_EQ(compute_content_hash(a), compute_content_hash(b));
  EXPECT_EQ(compute_content_hash(a), encode_hex(sha256(canonical_json(a))).substr(0, 32));

  // Escapes: only what JSON requires; "/", DEL and non-ASCII raw; keys in byte order ("é" > "z").
  Json text = Json::object();
  text["z"] = std::string("q\"b\\s\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9");
  text["\xc3\xa9"] = "x";
  text["A"] = "y";
  EXPECT_EQ(canonical_json(text),
            "{\"A\":\"y\",\"z\":\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\","
            "\"\xc3\xa9\":\"x\"}");
  // Pinned: this hash is what every machine computes for this data.
  EXPECT_EQ(compute_content_hash(Json::parse(R"({"a":"~/a","b":"~/b"})")),
            "30d8dfa5c38c9cfab5fa11d79634ca40");
}

TEST(Snapshot, BuildsEveryItemOfTheFixture) {
  TestStore s;
  testing::add_sync_fixture(s);
  MasterKey key = testing::sync_test_key();
  auto snapshot = snapshot_local_items(s.conn, key, kSyncHome);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  auto items = by_name(*snapshot, key);

  struct Expected {
    std::string name, local_ref;
    bool present;
    std::string data;
  } expected[] = {
      {"project|~", "1", true, R"({"name":"home","root":"~","topics":[]})"},
      {"project|~/code/app", "2", true,
       R"({"name":"app","root":"~/code/app","topics":["alpha","zeta"]})"},
      {"project|/home/U/code/app", "3", true,
       R"({"hidden":true,"name":"App","root":"/home/U/code/app","topics":[]})"},
      {"project|~/secret", "4", false, R"({"name":"secret","root":"~/secret","topics":[]})"},
      {"project|~/b", "5", true, R"({"name":"b","root":"~/b","topics":[]})"},
      {"project|~/a", "6", true, R"({"name":"a","root":"~/a","topics":[]})"},
      {"chat|c-app", "c-app", true,
       R"({"first_prompt":"why does it fail?","last_active_at":"2026-01-02T01:00:00Z",)"
       R"("project":"~/code/app","started_at":"2026-01-02T00:00:00Z","title":"Fix the build"})"},
      {"chat|c-priv", "c-priv", false,
       R"({"first_prompt":null,"last_active_at":null,"project":"~/secret",)"
       R"("started_at":"2026-01-01T00:00:00Z","title":null})"},
      {"memory|m-app", "m-app", true,
       R"({"author":"claude","body":"the body","created_at":"2026-01-01T00:00:00Z",)"
       R"("description":"one line","name":"idea m-app","origin_session":"c-app",)"
       R"("project":"~/code/app","scope":"topic","source":"app_notes.md","status":"reviewed",)"
       R"("topic":"alpha","type":"project","updated_at":"2026-01-01T00:00:00Z"})"},
      {"memory|m-priv", "m-priv", false,
       R"({"author":"claude","body":"the body","created_at":"2026-01-01T00:00:00Z",)"
       R"("description":"one line","name":"idea m-priv","origin_session":"c-priv",)"
       R"("project":"~/secret","scope":"project","status":"reviewed","topic":null,)"
       R"("type":"project","updated_at":"2026-01-01T00:00:00Z"})"},
      {"memory|m-glob", "m-glob", true,
       R"({"author":"claude","body":"the body","created_at":"2026-01-01T00:00:00Z",)"
       R"("description":"one line","name":"idea m-glob","origin_session":null,)"
       R"("project":null,"scope":"global","status":"reviewed","topic":null,)"
       R"("type":"project","updated_at":"2026-01-01T00:00:00Z"})"},
      {"link|~/a\n~/b", "5:6", true, R"({"a":"~/a","b":"~/b"})"},
      {"link|~/code/app\n~/secret", "2:4", false, R"({"a":"~/code/app","b":"~/secret"})"},
      // A private project never leaves the machine, not even as the target of a share.
      {"share|m-app\n~/secret", "m-app:4", false, R"({"memory":"m-app","project":"~/secret"})"},
      {"share|m-priv\n~/code/app", "m-priv:2", false,
       R"({"memory":"m-priv","project":"~/code/app"})"},
  };
  EXPECT_EQ(items.size(), std::size(expected)) << "c-empty gave no memory, so it is no item";
  for (const auto& e : expected) {
    auto it = items.find(e.name);
    ASSERT_NE(it, items.end()) << e.name;
    EXPECT_EQ(it->second.local_ref, e.local_ref) << e.name;
    EXPECT_EQ(it->second.present, e.present) << e.name;
    EXPECT_EQ(canonical_json(it->second.data), e.data) << e.name;
    EXPECT_EQ(it->second.hash, encode_hex(sha256(e.data)).substr(0, 32)) << e.name;
  }
}

TEST(Snapshot, AScopedSnapshotBuildsItsItemsAsTheWholeOneDoes) {
  TestStore s;
  testing::add_sync_fixture(s);
  MasterKey key = testing::sync_test_key();
  Snapshot whole = snapshot_local_items(s.conn, key, kSyncHome).value();
  ASSERT_GT(whole.size(), 5u);

  // Each item alone: exactly that item, built the same way.
  for (const auto& [id, item] : whole) {
    SCOPED_TRACE(item.kind + "|" + item.natkey);
    SnapshotScope scope;
    add_to_scope(scope, item.kind, item.natkey);
    Snapshot one = snapshot_local_items(s.conn, key, kSyncHome, scope).value();
    ASSERT_TRUE(one.contains(id));
    const LocalItem& got = one.at(id);
    EXPECT_EQ(got.hash, item.hash);
    EXPECT_EQ(got.local_ref, item.local_ref);
    EXPECT_EQ(got.present, item.present);
    EXPECT_EQ(got.data, item.data);
  }

  // Every item at once gives the whole snapshot; natural keys that are not here give nothing.
  SnapshotScope all;
  for (const auto& [id, item] : whole) add_to_scope(all, item.kind, item.natkey);
  EXPECT_EQ(snapshot_local_items(s.conn, key, kSyncHome, all).value().size(), whole.size());
  SnapshotScope absent;
  for (auto [kind, natkey] : {std::pair{"project", "~/nowhere"}, {"chat", "no-chat"},
                              {"memory", "no-memory"}, {"link", "~/no\n~/where"},
                              {"share", "no-memory\n~/x"}}) {
    add_to_scope(absent, kind, natkey);
  }
  EXPECT_TRUE(snapshot_local_items(s.conn, key, kSyncHome, absent).value().empty());
}

TEST(Snapshot, LaterItemWithTheSameIdReplacesTheEarlier) {
  MasterKey key = testing::sync_test_key();
  Snapshot snapshot;
  add_local_item(snapshot, key, "project", "~/x", "1", Json::object({{"name", "one"}}), true);
  add_local_item(snapshot, key, "project", "~/x", "2", Json::object({{"name", "two"}}), false);
  ASSERT_EQ(snapshot.size(), 1u);
  const LocalItem& item = snapshot.begin()->second;
  EXPECT_EQ(item.local_ref, "2");
  EXPECT_FALSE(item.present);
  EXPECT_EQ(item.hash, compute_content_hash(Json::object({{"name", "two"}})));
}

TEST(Snapshot, SourceNamesAndHiddenStatus) {
  TestStore s;
  struct Case {
    std::string id, source;
    std::optional<std::string> expected;
  } cases[] = {
      {"m1", "/a/b/notes.md", "notes.md"}, {"m2", "C:\\a\\b\\win.md", "win.md"},
      {"m3", "bare.md", "bare.md"},        {"m4", "C:\\a\\", std::nullopt},
      {"m5", "/a/b/", std::nullopt},
  };
  for (const auto& c : cases) {
    s.run(
        "INSERT INTO memories (id, name, type, scope, author, source_path, created_at, "
        "updated_at, status, hidden_status) VALUES (?1, 'n', 'user', 'global', 'import', ?2, "
        "'t', 't', 'archived', 'pinned')",
        c.id, c.source);
  }
  MasterKey key = testing::sync_test_key();
  auto snapshot = snapshot_local_items(s.conn, key, kSyncHome);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  auto items = by_name(*snapshot, key);
  for (const auto& c : cases) {
    const Json& data = items.at("memory|" + c.id).data;
    if (c.expected) {
      EXPECT_EQ(data.value("source", ""), *c.expected) << c.source;
    } else {
      EXPECT_FALSE(data.contains("source")) << c.source;
    }
    EXPECT_EQ(data.at("hidden_status"), "pinned");
    EXPECT_EQ(data.at("status"), "archived");
  }
}

// One row whose text was not UTF-8 used to fail every snapshot, and so every sync, for good.
TEST(Snapshot, RepairsTextThatIsNotUtf8) {
  TestStore s;
  s.run("INSERT INTO projects (id, root, name, created_at) VALUES (1, '/home/u/p', ?1, 't')",
        std::string("bad \xff name"));
  MasterKey key = testing::sync_test_key();
  auto snapshot = snapshot_local_items(s.conn, key, kSyncHome);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  auto items = by_name(*snapshot, key);
  EXPECT_EQ(items.at("project|~/p").data.at("name"), "bad \xef\xbf\xbd name");
}

TEST(Snapshot, NullInARequiredColumnFailsTheWholeSnapshot) {
  TestStore s;
  testing::add_sync_fixture(s);
  // The schema forbids it, but another program's file may hold it: a view stands in for the table.
  s.exec("ALTER TABLE memories RENAME TO memories_real");
  s.exec(
      "CREATE VIEW memories AS SELECT id, NULL AS name, description, body, type, scope, topic, "
      "project_id, status, author, origin_session, created_at, updated_at, source_path, "
      "hidden_status FROM memories_real");
  auto snapshot = snapshot_local_items(s.conn, testing::sync_test_key(), kSyncHome);
  ASSERT_FALSE(snapshot.ok());
}

}  // namespace
}  // namespace cairn::cloud
