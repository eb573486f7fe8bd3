#include "core/cloud/items.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/util/json_writer.h"
#include "core/util/text.h"
#include "tests/support/spread_reads.h"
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

TEST(ValidJsonString, WritesWhatTheSharedWriterWrites) {
  // Every escape at every place of a sixteen-byte step, and text beyond ASCII passed as it is.
  std::string all_ascii;
  for (int c = 0; c < 128; ++c) all_ascii.push_back(static_cast<char>(c));
  std::vector<std::string> cases = {"",
                                    "plain",
                                    all_ascii,
                                    "\"quoted\" and back\\slash",
                                    "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xEF\xBF\xBD",
                                    std::string(40, 'x') + "\n" + std::string(40, '\xC3') + "\t",
                                    std::string(1000, 'a')};
  for (size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 47}) {
    for (char special : {'\n', '"', '\\', '\x01', '\x1f', '\x7f', ' '}) {
      std::string text(48, 'y');
      text[at] = special;
      cases.push_back(text);
    }
  }
  for (const std::string& text : cases) {
    ASSERT_TRUE(util::is_valid_utf8(text) || text.find('\xC3') != std::string::npos);
    std::string valid = util::is_valid_utf8(text) ? text : util::to_valid_utf8(text);
    std::string expected = "[";
    util::append_json_string(expected, valid);
    std::string got = "[";
    append_valid_json_string(got, valid);
    EXPECT_EQ(got, expected) << valid;
  }
}

TEST(WireString, WritesWhatCheckingFirstAndThenEscapingWrites) {
  // Each text beyond ASCII at every place of a sixteen-byte step, with escapes before and after
  // it: the writer checks UTF-8 only from the first such byte on, so what comes before it must be
  // kept and what comes after it repaired exactly as the whole text's repair gives it.
  const std::vector<std::string> beyond = {
      "\xC3\xA9",          // two bytes
      "\xE6\x97\xA5",      // three
      "\xF0\x9F\x98\x80",  // four
      "\xEF\xBF\xBD",      // U+FFFD itself
      "\xFF",              // never valid
      "\xE6\x97",          // cut short
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xC3",              // a lead byte at the very end
  };
  std::vector<std::string> cases = {"", "plain", std::string(100, 'a'), "tab\tquote\"back\\"};
  for (size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 47}) {
    for (const std::string& b : beyond) {
      std::string text(48, 'y');
      text.insert(at, b);
      cases.push_back(text);
      std::string escaped = text;
      escaped[at == 0 ? text.size() - 1 : at - 1] = '\n';  // an escape before (or after) it
      escaped.push_back('"');
      cases.push_back(escaped);
      cases.push_back(text + "\x01" + b + "\\");  // a second one after an escape
    }
  }
  for (const std::string& text : cases) {
    std::string expected = "[";
    append_valid_json_string(expected,
                             util::is_valid_utf8(text) ? text : util::to_valid_utf8(text));
    std::string got = "[";
    append_wire_string(got, text);
    EXPECT_EQ(got, expected) << text;
    // And what the JSON tree writes for the same string.
    EXPECT_EQ(got.substr(1), canonical_json(Json(text))) << text;
  }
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

// The item data as it was built before the writer: a JSON tree per item, written by canonical_json.
// Peers and stored sync_state hold hashes of that text, so the writer must give it byte for byte.
namespace tree {

std::string wire_text(std::string text) {
  if (util::is_valid_utf8(text)) return text;
  return util::to_valid_utf8(text);
}

Json wire_opt(std::optional<std::string> text) {
  if (!text) return nullptr;
  return wire_text(std::move(*text));
}

struct Built {
  std::string local_ref;
  bool present;
  std::string text;
};

// kind + "|" + natkey -> item.
std::map<std::string, Built> build(store::DbConnection& conn,
                                   const std::optional<std::string>& profile) {
  std::map<std::string, Built> out;
  auto add = [&](const std::string& kind, const std::string& natkey, std::string ref,
                 const Json& data, bool present) {
    out[kind + "|" + natkey] = Built{std::move(ref), present, canonical_json(data)};
  };
  auto each = [&](const char* sql, const std::function<void(const sql::Row&)>& f) {
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt.ok()) << stmt.error().text();
    while (stmt->step().value()) f(stmt->row());
  };
  std::map<int64_t, std::vector<std::string>> topics;
  each("SELECT project_id, topic FROM project_topics ORDER BY topic", [&](const sql::Row& r) {
    topics[r.get_int(0).value()].push_back(wire_text(r.get_text(1).value()));
  });
  struct Seen {
    std::string root;
    bool is_private;
  };
  std::map<int64_t, Seen> projects;
  each("SELECT id, root, name, private, hidden_at IS NOT NULL FROM projects",
       [&](const sql::Row& r) {
         int64_t id = r.get_int(0).value();
         std::string portable = wire_text(portable_root(r.get_text(1).value(), profile));
         bool is_private = r.get_bool(3).value();
         projects[id] = Seen{portable, is_private};
         Json data = Json::object();
         data["root"] = portable;
         data["name"] = wire_text(r.get_text(2).value());
         data["topics"] = Json(topics[id]);
         if (r.get_bool(4).value()) data["hidden"] = true;
         add("project", portable, std::to_string(id), data, !is_private);
       });
  each(
      "SELECT s.id, s.project_id, s.title, s.first_prompt, s.started_at, s.last_active_at, "
      "s.hidden_at IS NOT NULL FROM sessions s WHERE s.project_id IS NOT NULL AND EXISTS (SELECT "
      "1 FROM memories m WHERE m.origin_session = s.id)",
      [&](const sql::Row& r) {
        auto project = projects.find(r.get_int(1).value());
        if (project == projects.end()) return;
        std::string id = r.get_text(0).value();
        Json data = Json::object();
        data["project"] = project->second.root;
        data["title"] = wire_opt(r.get_opt_text(2).value());
        data["first_prompt"] = wire_opt(r.get_opt_text(3).value());
        data["started_at"] = wire_text(r.get_text(4).value());
        data["last_active_at"] = wire_opt(r.get_opt_text(5).value());
        if (r.get_bool(6).value()) data["hidden"] = true;
        add("chat", wire_text(id), id, data, !project->second.is_private);
      });
  each(
      "SELECT id, name, description, body, type, scope, topic, project_id, status, author, "
      "origin_session, created_at, updated_at, source_path, hidden_status FROM memories",
      [&](const sql::Row& r) {
        std::string id = r.get_text(0).value();
        Json data = Json::object();
        const char* keys[] = {"name", "description", "body", "type", "scope"};
        for (int i = 0; i < 5; ++i) data[keys[i]] = wire_text(r.get_text(1 + i).value());
        data["topic"] = wire_opt(r.get_opt_text(6).value());
        data["status"] = wire_text(r.get_text(8).value());
        data["author"] = wire_text(r.get_text(9).value());
        data["origin_session"] = wire_opt(r.get_opt_text(10).value());
        data["created_at"] = wire_text(r.get_text(11).value());
        data["updated_at"] = wire_text(r.get_text(12).value());
        bool present = true;
        data["project"] = nullptr;
        if (auto project_id = r.get_opt_int(7).value()) {
          if (auto it = projects.find(*project_id); it != projects.end()) {
            data["project"] = it->second.root;
            present = !it->second.is_private;
          }
        }
        if (auto source = r.get_opt_text(13).value()) {
          size_t cut = source->find_last_of("/\\");
          std::string name = cut == std::string::npos ? *source : source->substr(cut + 1);
          if (!name.empty()) data["source"] = wire_text(name);
        }
        if (auto hidden = r.get_opt_text(14).value()) data["hidden_status"] = wire_text(*hidden);
        add("memory", wire_text(id), id, data, present);
      });
  each("SELECT a, b FROM project_links", [&](const sql::Row& r) {
    int64_t a = r.get_int(0).value(), b = r.get_int(1).value();
    if (!projects.contains(a) || !projects.contains(b)) return;
    std::string lower = projects[a].root, higher = projects[b].root;
    if (higher < lower) std::swap(lower, higher);
    add("link", lower + "\n" + higher, std::to_string(a) + ":" + std::to_string(b),
        Json{{"a", lower}, {"b", higher}}, !projects[a].is_private && !projects[b].is_private);
  });
  each(
      "SELECT s.memory_id, s.project_id, m.project_id FROM memory_shares s JOIN memories m ON "
      "m.id = s.memory_id",
      [&](const sql::Row& r) {
        std::string memory_id = r.get_text(0).value();
        int64_t target_id = r.get_int(1).value();
        auto target = projects.find(target_id);
        if (target == projects.end()) return;
        bool present = !target->second.is_private;
        if (auto own = r.get_opt_int(2).value()) {
          if (auto it = projects.find(*own); it != projects.end()) {
            present = present && !it->second.is_private;
          }
        }
        std::string memory = wire_text(memory_id);
        add("share", memory + "\n" + target->second.root,
            memory_id + ":" + std::to_string(target_id),
            Json{{"memory", memory}, {"project", target->second.root}}, present);
      });
  return out;
}

}  // namespace tree

// Rows with every kind of awkward text in every column the items carry, written once by the tree
// and once by the writer: the same items, the same bytes, the same hashes and ids.
TEST(Snapshot, WritesEachItemExactlyAsTheJsonTreeDid) {
  TestStore s;
  // The real table refuses most of these values in its checked columns; a plain table stands in,
  // as another program's file could hold anything.
  s.exec("PRAGMA foreign_keys = OFF");
  s.exec("ALTER TABLE memories RENAME TO memories_real");
  s.exec(
      "CREATE TABLE memories (id TEXT, name TEXT, description TEXT, body TEXT, type TEXT, "
      "scope TEXT, topic TEXT, project_id INTEGER, status TEXT, author TEXT, origin_session "
      "TEXT, created_at TEXT, updated_at TEXT, source_path TEXT, hidden_status TEXT)");
  std::string all_controls;
  for (int c = 1; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  const std::string awkward[] = {
      "",
      "plain",
      "\"quoted\" and \\back\\slashed\\",
      all_controls + "\x7f",
      std::string("nul\0inside", 10),
      "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8 \xef\xbf\xbd",
      "bad \xff byte",
      "cut \xe6\x97",
      "surrogate \xed\xa0\x80 overlong \xc0\xaf",
      "</script><!-- & ' / ~ {}[]:,",
      std::string(3000, 'x') + "\n" + std::string(3000, 'y'),
  };
  const int64_t ids[] = {1,  2, 9223372036854775807, -9223372036854775807 - 1, 0, 42, 7, 8, 9,
                         10, 11};
  static_assert(std::size(ids) == std::size(awkward));
  for (size_t i = 0; i < std::size(awkward); ++i) {
    const std::string& v = awkward[i];
    const std::string n = std::to_string(i);
    const bool odd = i % 2 == 1;
    // Roots: below the home folder (portable) or not, repaired or not.
    std::string root = (i % 3 == 0 ? std::string(kSyncHome->c_str()) + "/" : "/srv/") + n + v;
    s.run(
        "INSERT INTO projects (id, root, name, private, created_at, hidden_at) VALUES "
        "(?1, ?2, ?3, ?4, 't', ?5)",
        ids[i], root, v, i % 4 == 3, odd ? std::optional<std::string>(v) : std::nullopt);
    s.run("INSERT INTO project_topics (project_id, topic) VALUES (?1, ?2), (?1, ?3)", ids[i], v,
          "t" + v);
    std::optional<std::string> maybe = odd ? std::optional<std::string>() : v;
    s.run(
        "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, last_active_at, "
        "hidden_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        "c" + n + v, ids[i], v, maybe, maybe, maybe,
        odd ? std::optional<std::string>("t") : std::nullopt);
    s.run(
        "INSERT INTO memories VALUES (?1, ?2, ?2, ?2, ?2, ?2, ?3, ?4, ?2, ?2, ?5, ?2, ?2, ?6, ?3)",
        "m" + n + v, v, maybe,
        i % 5 == 4 ? std::optional<int64_t>() : std::optional<int64_t>(ids[i]), "c" + n + v,
        i % 3 == 1 ? std::optional<std::string>() : std::optional<std::string>("/a\\" + v));
    s.run("INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, ?2, 't')",
          "m" + n + v, ids[(i + 1) % std::size(ids)]);
    if (i > 0) {
      s.run("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 't')",
            std::min(ids[i - 1], ids[i]), std::max(ids[i - 1], ids[i]));
    }
  }

  MasterKey key = testing::sync_test_key();
  for (const auto& profile : {kSyncHome, std::optional<std::string>()}) {
    SCOPED_TRACE(profile ? "with the home folder" : "without the home folder");
    std::map<std::string, tree::Built> expected = tree::build(s.conn, profile);
    auto snapshot = snapshot_local_items(s.conn, key, profile);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
    auto items = by_name(*snapshot, key);
    ASSERT_EQ(items.size(), expected.size());
    ASSERT_GT(expected.size(), 5 * std::size(awkward) - 5);
    for (const auto& [name, want] : expected) {
      auto it = items.find(name);
      ASSERT_NE(it, items.end()) << name;
      EXPECT_EQ(it->second.text, want.text) << name;
      EXPECT_EQ(it->second.hash, compute_content_hash(Json::parse(want.text))) << name;
      EXPECT_EQ(it->second.local_ref, want.local_ref) << name;
      EXPECT_EQ(it->second.present, want.present) << name;
    }
  }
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
    EXPECT_EQ(it->second.text, e.data) << e.name;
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
    EXPECT_EQ(got.text, item.text);
  }

  // Every item at once gives the whole snapshot; natural keys that are not here give nothing.
  SnapshotScope all;
  for (const auto& [id, item] : whole) add_to_scope(all, item.kind, item.natkey);
  EXPECT_EQ(snapshot_local_items(s.conn, key, kSyncHome, all).value().size(), whole.size());
  SnapshotScope absent;
  for (auto [kind, natkey] : {std::pair{"project", "~/nowhere"},
                              {"chat", "no-chat"},
                              {"memory", "no-memory"},
                              {"link", "~/no\n~/where"},
                              {"share", "no-memory\n~/x"}}) {
    add_to_scope(absent, kind, natkey);
  }
  EXPECT_TRUE(snapshot_local_items(s.conn, key, kSyncHome, absent).value().empty());
}

// Scopes of many chats, memories and shares: the items the whole snapshot holds for exactly those
// natural keys, whatever the number (one short of, at and past the sizes bound id by id, and far
// past them), with repeats, with keys that are not here, and with the other kinds' lists empty.
TEST(Snapshot, LargeScopesBuildTheWholeOnesItemsOfTheirKeys) {
  TestStore s;
  testing::add_sync_fixture(s);
  s.run("BEGIN");
  for (int i = 0; i < 2100; ++i) {
    const std::string n = std::to_string(i);
    s.run("INSERT INTO sessions (id, project_id, started_at) VALUES (?1, 2, 't')", "many-" + n);
    s.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, origin_session, created_at, updated_at) VALUES (?1, 'n', 'd', ?2, 'project', "
        "'project', 2, 'new', 'claude', ?3, '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        "idea-" + n, "body " + n, "many-" + n);
    if (i % 2 == 0) {
      s.run("INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, 1, 't')",
            "idea-" + n);
    }
  }
  s.run("COMMIT");
  MasterKey key = testing::sync_test_key();
  Snapshot whole = snapshot_local_items(s.conn, key, kSyncHome).value();

  std::map<std::string, std::vector<std::string>> keys;  // kind -> natural keys, in id order
  for (const auto& [id, item] : whole) keys[item.kind].push_back(item.natkey);
  for (auto& [kind, list] : keys) std::sort(list.begin(), list.end());
  ASSERT_GE(keys["chat"].size(), 2100u);
  ASSERT_GE(keys["memory"].size(), 2100u);
  ASSERT_GE(keys["share"].size(), 1050u);

  struct Case {
    const char* kind;
    size_t count;       // the first keys of the kind
    bool with_repeats;  // each key twice
    bool with_absent;   // and keys that are not here
  };
  const Case cases[] = {
      {"memory", 1023, false, false}, {"memory", 1024, false, false}, {"memory", 1025, false, true},
      {"memory", 2100, true, true},   {"chat", 3, false, true},       {"chat", 1024, true, false},
      {"chat", 2100, false, false},   {"share", 600, false, true},    {"share", 1050, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}{}{}", c.kind, c.count, c.with_repeats ? " repeated" : "",
                             c.with_absent ? " with absent" : ""));
    const std::vector<std::string>& all = keys[c.kind];
    ASSERT_LE(c.count, all.size());
    std::vector<std::string> chosen(all.begin(), all.begin() + c.count);
    SnapshotScope scope;
    for (int round = 0; round < (c.with_repeats ? 2 : 1); ++round) {
      for (const std::string& natkey : chosen) add_to_scope(scope, c.kind, natkey);
    }
    if (c.with_absent) {
      for (const char* natkey : {"none-1", "none-2\n~/x", "idea-x"}) {
        add_to_scope(scope, c.kind, natkey);
      }
    }
    Snapshot scoped = snapshot_local_items(s.conn, key, kSyncHome, scope).value();
    size_t expected = 0;
    for (const std::string& natkey : chosen) {
      const std::string id = derive_item_id(key, c.kind, natkey);
      ASSERT_TRUE(whole.contains(id));
      auto got = scoped.find(id);
      ASSERT_NE(got, scoped.end()) << natkey;
      const LocalItem& item = whole.at(id);
      EXPECT_EQ(got->second.kind, item.kind);
      EXPECT_EQ(got->second.natkey, item.natkey);
      EXPECT_EQ(got->second.hash, item.hash);
      EXPECT_EQ(got->second.local_ref, item.local_ref);
      EXPECT_EQ(got->second.present, item.present);
      EXPECT_EQ(got->second.text, item.text);
      ++expected;
    }
    EXPECT_EQ(scoped.size(), expected);
  }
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
    const Json data = Json::parse(items.at("memory|" + c.id).text);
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
  EXPECT_EQ(Json::parse(items.at("project|~/p").text).at("name"), "bad \xef\xbf\xbd name");
}

// Each item as a reader gives it, one line an item in the order given: every field, the id and the
// content hash.
using ItemLines = std::vector<std::string>;
using Read = std::function<Status(const std::function<void(const HashedItem&)>&)>;
Result<ItemLines> lines_of(const Read& read) {
  ItemLines lines;
  CAIRN_CHECK(read([&](const HashedItem& item) {
    const ItemRow& row = item.row;
    lines.push_back(std::string(row.kind) + "|" + std::string(row.natkey) + "|" +
                    std::string(row.local_ref) + "|" + std::string(row.text) + "|" +
                    (row.present ? "present" : "absent") + "|" + encode_hex(item.id) + "|" +
                    encode_hex(item.hash));
  }));
  return lines;
}

// The fixture with memories whose row numbers leave gaps, and two rows of one item (two ids that
// repair to one natural key) at the table's two ends.
void add_memories_with_gaps(TestStore& s) {
  testing::add_sync_fixture(s);
  auto memory = [&](const std::string& id, const std::string& body) {
    s.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, 'n', 'd', ?2, 'project', 'project', 2, "
        "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        id, body);
  };
  s.run("BEGIN");
  memory("twin\xff", "earlier");
  for (int i = 0; i < 40; ++i) memory("span-" + std::to_string(i), std::string(i, 'b'));
  memory("twin\xfe", "later");
  s.run("COMMIT");
  s.run("DELETE FROM memories WHERE id IN ('span-7', 'span-8', 'span-21', 'span-39')");
}

// Reads the local items with the memories spread over 1 + `helpers` connections, for each count,
// and expects exactly the lines that one connection gives.
void expect_spread_reads_as_one(TestStore& s, const ItemIds& ids, const ItemLines& one,
                                std::initializer_list<size_t> helper_counts) {
  for (size_t helpers : helper_counts) {
    SCOPED_TRACE(helpers);
    testing::SpreadConnections spread(s.dir.path(), helpers + 1);
    auto beside = spread.read([&](std::span<store::DbConnection* const> conns) {
      return lines_of([&](const auto& visit) {
        return for_each_local_item(*conns.front(), conns.subspan(1), kSyncHome, ids, visit);
      });
    });
    ASSERT_TRUE(beside.ok()) << beside.error().text();
    EXPECT_EQ(*beside, one);
  }
}

TEST(ReadBeside, GivesEveryItemInTheOrderOneConnectionGives) {
  // The memories are read in spans of their row numbers, each on a connection of its own, and
  // joined: the items must come exactly as one connection reads them, for every number of spans,
  // whether a span's edge falls on a row or on a gap.
  TestStore s;
  add_memories_with_gaps(s);
  const ItemIds ids(testing::sync_test_key());
  ItemLines one = lines_of([&](const auto& visit) {
                    return for_each_local_item(s.conn, kSyncHome, ids, visit);
                  }).value();
  ASSERT_GT(one.size(), 40u);
  expect_spread_reads_as_one(s, ids, one, {2, 3, 4, 6, 9, 50});
}

TEST(ReadBeside, SpansLongerThanABatchComeWholeAndInOrder) {
  // A reader hands its items on in batches of 512 and holds only a few of them ahead of the
  // visitor; with thousands of memories a span fills several batches and its reader stops for room
  // in the middle of it. Every item must still come once, in the one connection's order.
  TestStore s;
  add_memories_with_gaps(s);
  s.run("BEGIN");
  for (int i = 0; i < 4700; ++i) {
    s.run(
        "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
        "author, created_at, updated_at) VALUES (?1, 'n', 'd', 'b', 'project', 'project', 2, "
        "'new', 'claude', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')",
        "many-" + std::to_string(i));
  }
  s.run("COMMIT");
  s.exec("DELETE FROM memories WHERE id LIKE 'many-%7'");
  const ItemIds ids(testing::sync_test_key());
  ItemLines one = lines_of([&](const auto& visit) {
                    return for_each_local_item(s.conn, kSyncHome, ids, visit);
                  }).value();
  ASSERT_GT(one.size(), 4000u);
  expect_spread_reads_as_one(s, ids, one, {2, 4});
}

TEST(ReadBeside, AFailureOnAHelperFailsTheRead) {
  TestStore s;
  add_memories_with_gaps(s);
  // As in the snapshot's own test: a view stands in for a table holding what the schema forbids.
  s.exec("ALTER TABLE memories RENAME TO memories_real");
  s.exec(
      "CREATE VIEW memories AS SELECT seq, id, CASE WHEN id = 'span-30' THEN NULL ELSE name END "
      "AS name, description, body, type, scope, topic, project_id, status, author, "
      "origin_session, created_at, updated_at, source_path, hidden_status FROM memories_real");
  const ItemIds ids(testing::sync_test_key());
  testing::SpreadConnections spread(s.dir.path(), 4);
  auto beside = spread.read([&](std::span<store::DbConnection* const> conns) {
    return lines_of([&](const auto& visit) {
      return for_each_local_item(*conns.front(), conns.subspan(1), kSyncHome, ids, visit);
    });
  });
  EXPECT_FALSE(beside.ok());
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
