#include "core/cloud/sync_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/cloud/apply.h"
#include "core/cloud/push.h"
#include "core/store/db.h"
#include "core/store/settings.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/sync_fixture.h"

namespace cairn::cloud {
namespace {

using testing::FakeCloud;
using testing::kSyncHome;
using testing::TestStore;

constexpr const char* kEmail = "u@example.com";

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string token = cloud_.sign_in(kEmail);
    client_ = CloudClient{"http://127.0.0.1", token, CloudAgent{}};
    client_.agent.transport = cloud_.transport();
    ASSERT_TRUE(send_cloud_request(client_, Method::kPost, "/v1/me/key",
                                   Json{{"key_id", derive_key_id(key_)}})
                    .ok());
  }

  // A second machine of the same account.
  CloudClient other_client() {
    CloudClient c{"http://127.0.0.1", cloud_.sign_in(kEmail, "other"), CloudAgent{}};
    c.agent.transport = cloud_.transport();
    return c;
  }

  Result<Report> sync(TestStore& store, const CloudClient& client) {
    return run_sync(store.conn, key_, client, kSyncHome);
  }

  std::optional<std::string> setting(TestStore& store, const char* key) {
    return store::get_setting(store.conn, key).value();
  }

  // Bodies of the requests to a path, parsed.
  std::vector<Json> bodies(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : cloud_.request_log()) {
      if (r.path == path) out.push_back(Json::parse(r.body));
    }
    return out;
  }

  void add_memories(TestStore& store, int n) {
    store.exec("BEGIN");
    for (int i = 0; i < n; ++i) {
      store.run(
          "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at) "
          "VALUES (?1, 'n', 'user', 'global', 'user', 't', 't')",
          "g" + std::to_string(100000 + i));
    }
    store.exec("COMMIT");
  }

  FakeCloud cloud_;
  CloudClient client_;
  MasterKey key_ = testing::sync_test_key();
  TestStore a_;
};

TEST_F(SyncRun, TwoMachinesEndWithTheSameContent) {
  testing::add_sync_fixture(a_);
  auto first = sync(a_, client_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->pushed, 9u);
  EXPECT_EQ(first->pulled, 0u);
  EXPECT_EQ(setting(a_, "cloud.cursor"), "0");
  EXPECT_EQ(setting(a_, "cloud.last_sync"), first->at);
  EXPECT_EQ(setting(a_, "cloud.last_report"), report_to_text(*first).value());
  EXPECT_EQ(cloud_.live_items(kEmail), 9u);

  TestStore b;
  auto other = other_client();
  auto second = sync(b, other);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(second->pulled, 9u);
  EXPECT_EQ(second->errors, 0u) << second->last_problem.value_or("");
  // What was pulled is in sync. The private project never left the first machine, not even as the
  // target of a share, so nothing here names it.
  EXPECT_EQ(second->pushed, 0u);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM projects WHERE root = '/home/u/secret'"), 0);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memories"), 2);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM project_links"), 1);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memory_shares"), 0);
  EXPECT_EQ(setting(b, "cloud.cursor"), "9");

  // An edit on the second machine reaches the first.
  b.run("UPDATE memories SET body = 'edited on b' WHERE id = 'm-app'");
  auto third = sync(b, other);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->pushed, 1u);
  auto back = sync(a_, client_);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->pulled, 1u);  // the edit
  EXPECT_EQ(a_.count("SELECT private FROM projects WHERE root = '/home/u/secret'"), 1);
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM memories WHERE body = 'edited on b'"), 1);
  auto idle = sync(a_, client_);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->pulled + idle->pushed, 0u);
}

TEST_F(SyncRun, PullsInPagesAndPushesInBatches) {
  add_memories(a_, 1020);
  auto pushed = sync(a_, client_);
  ASSERT_TRUE(pushed.ok()) << pushed.error().text();
  EXPECT_EQ(pushed->pushed, 1020u);
  auto pushes = bodies("/v1/sync/push");
  ASSERT_EQ(pushes.size(), 6u);
  EXPECT_EQ(pushes[0]["items"].size(), 200u);
  EXPECT_EQ(pushes[5]["items"].size(), 20u);
  EXPECT_EQ(pushes[0]["key_id"], derive_key_id(key_));

  TestStore b;
  auto pulled = sync(b, other_client());
  ASSERT_TRUE(pulled.ok()) << pulled.error().text();
  EXPECT_EQ(pulled->pulled, 1020u);
  auto pulls = bodies("/v1/sync/pull");
  ASSERT_EQ(pulls.size(), 4u);  // one by a, three by b
  EXPECT_EQ(pulls[1], (Json{{"limit", 500}, {"since", 0}}));
  EXPECT_EQ(pulls[2]["since"], 500);
  EXPECT_EQ(pulls[3]["since"], 1000);
  EXPECT_EQ(setting(b, "cloud.cursor"), "1020");
}

TEST_F(SyncRun, PushesProjectsFirst) {
  add_memories(a_, 445);
  for (int i = 1; i <= 5; ++i) {
    a_.run("INSERT INTO projects (id, root, name, created_at) VALUES (?1, ?2, 'p', 't')", i,
           "/srv/p" + std::to_string(i));
  }
  ASSERT_TRUE(sync(a_, client_).ok());
  auto pushes = bodies("/v1/sync/push");
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0]["items"].size(), 200u);
  EXPECT_EQ(pushes[1]["items"].size(), 200u);
  EXPECT_EQ(pushes[2]["items"].size(), 50u);
  auto first = decrypt_item(key_, pushes[0]["items"][0]["id"].get<std::string>(),
                            pushes[0]["items"][0]["payload"].get<std::string>());
  EXPECT_EQ(read_envelope(first.value()).value().kind, "project");
}

TEST_F(SyncRun, AFailingSecondPushKeepsTheFirstBatchRecorded) {
  add_memories(a_, 250);
  int pushes = 0;
  CloudClient failing = client_;
  failing.agent.transport = [&](const HttpRequest& request) -> Result<HttpResponse> {
    if (request.url.ends_with("/v1/sync/push") && ++pushes == 2) {
      return HttpResponse{503, R"({"error":"unavailable","message":"later"})"};
    }
    return cloud_.transport()(request);
  };
  a_.run("INSERT INTO settings (key, value) VALUES ('cloud.last_error', 'offline')");
  auto r = sync(a_, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unavailable");
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM sync_state"), 200);
  EXPECT_EQ(setting(a_, "cloud.cursor"), "0");
  EXPECT_EQ(setting(a_, "cloud.last_error"), "offline") << "a failed run leaves it to its caller";
  EXPECT_FALSE(setting(a_, "cloud.last_sync").has_value());

  auto again = sync(a_, client_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->pushed, 50u);
  EXPECT_FALSE(setting(a_, "cloud.last_error").has_value());
}

TEST_F(SyncRun, ScriptedAnswers) {
  // A service that answers from a script, to reach the cases a sound one never produces.
  std::vector<std::string> pull_answers;
  std::vector<std::string> push_answers;
  CloudClient scripted{"http://127.0.0.1", "tok", CloudAgent{}};
  std::vector<std::string> sent;
  scripted.agent.transport = [&](const HttpRequest& request) -> Result<HttpResponse> {
    sent.push_back(request.url.substr(request.url.rfind('/') + 1) + " " +
                   request.body.value_or(""));
    auto& answers = request.url.ends_with("pull") ? pull_answers : push_answers;
    if (answers.empty()) return HttpResponse{500, "no answer left"};
    std::string body = answers.front();
    answers.erase(answers.begin());
    return HttpResponse{200, body};
  };

  // A page without items ends the pulling even when it says more; an unreadable cursor counts as 0.
  a_.run("INSERT INTO settings (key, value) VALUES ('cloud.cursor', '12abc')");
  pull_answers = {R"({"items":[],"more":true})"};
  auto r = sync(a_, scripted);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(sent, (std::vector<std::string>{R"(pull {"limit":500,"since":0})"}));
  EXPECT_EQ(setting(a_, "cloud.cursor"), "0");

  // No items key: the reader's error, and the cursor stays.
  a_.run("UPDATE settings SET value = '7' WHERE key = 'cloud.cursor'");
  pull_answers = {R"({"more":false})"};
  r = sync(a_, scripted);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "missing field `items`");
  EXPECT_EQ(setting(a_, "cloud.cursor"), "7");

  // A page that does not raise the cursor ends the pulling (a faulty service can't loop us).
  Envelope e{"memory", "m1", std::nullopt, true, false};
  std::string id = derive_item_id(key_, "memory", "m1");
  std::string item = Json{{"id", id},
                          {"rev", 3},
                          {"ts", 1},
                          {"deleted", true},
                          {"payload", encrypt_item(key_, id, envelope_to_json(e).value())}}
                         .dump();
  sent.clear();
  pull_answers = {R"({"items":[)" + item + R"(],"more":true})",
                  R"({"items":[)" + item + R"(],"more":true})"};
  r = sync(a_, scripted);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(setting(a_, "cloud.cursor"), "7");

  // Accepted ids outside the batch are ignored; rejected ones count as conflicts.
  a_.run(
      "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at) "
      "VALUES ('m2', 'n', 'user', 'global', 'user', 't', 't')");
  std::string m2 = derive_item_id(key_, "memory", "m2");
  pull_answers = {R"({"items":[]})"};
  push_answers = {R"({"accepted":[{"id":"elsewhere","rev":9}],"rejected":[)" + item + "," + item +
                  "]}"};
  r = sync(a_, scripted);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->pushed, 0u);
  EXPECT_EQ(r->conflicts, 2u);
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM sync_state WHERE item_id = '" + m2 + "'"), 0);
}

// A service answering "more" forever kept the run pulling and holding every page in memory (past
// 3 GiB in 90 s, the sync lock held all along). Pulled items are now applied in chunks of bounded
// size as they come, and the run ends with an error after a bounded number of pages.
TEST_F(SyncRun, AServiceThatAlwaysHasMoreEndsTheRunAndHoldsLittle) {
  // Every page: one new idea with a rising rev, and "more".
  int64_t rev = 0;
  int64_t most_unapplied = 0;
  size_t payload_bytes = 0;
  TestStore* target = &a_;
  CloudClient endless{"http://127.0.0.1", "tok", CloudAgent{}};
  endless.agent.transport = [&](const HttpRequest& request) -> Result<HttpResponse> {
    if (!request.url.ends_with("/v1/sync/pull")) return HttpResponse{200, R"({"accepted":[],"rejected":[]})"};
    // What the run holds unapplied: everything sent after the cursor it saved last.
    int64_t saved = read_cursor_text(setting(*target, "cloud.cursor"));
    most_unapplied = std::max(most_unapplied, rev - saved);
    ++rev;
    std::string key = fmt::format("endless-{:04}", rev);  // every payload of the same size
    Envelope e{"memory", key,
               Json{{"name", key},          {"description", "d"},
                    {"body", "b"},          {"type", "user"},
                    {"scope", "global"},    {"status", "reviewed"},
                    {"author", "user"},     {"created_at", "2026-01-01T00:00:00Z"},
                    {"updated_at", "2026-01-01T00:00:00Z"}, {"project", nullptr}},
               false, false};
    std::string id = derive_item_id(key_, "memory", key);
    std::string payload = encrypt_item(key_, id, envelope_to_json(e).value());
    payload_bytes = payload.size() + id.size();
    Json item = {{"id", id}, {"rev", rev}, {"ts", 1}, {"deleted", false}, {"payload", payload}};
    return HttpResponse{200, Json{{"items", Json::array({item})}, {"more", true}}.dump()};
  };

  PullLimits limits{.chunk_bytes = 1, .max_pages = 30};
  auto r = run_sync(a_.conn, key_, endless, kSyncHome, limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the service still had more to pull after 30 pages");
  EXPECT_EQ(rev, 30);
  EXPECT_EQ(most_unapplied, 0) << "every page was applied before the next was asked for";
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM memories"), 30);
  EXPECT_EQ(setting(a_, "cloud.cursor"), "30");

  // With room for three pages' payloads in a chunk, never more than three pages are held; the page
  // after the last full chunk is not applied when the run ends.
  TestStore fresh;
  target = &fresh;
  rev = 0;
  most_unapplied = 0;
  limits = {.chunk_bytes = 3 * payload_bytes, .max_pages = 31};
  r = run_sync(fresh.conn, key_, endless, kSyncHome, limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(rev, 31);
  EXPECT_EQ(most_unapplied, 2);
  EXPECT_EQ(setting(fresh, "cloud.cursor"), "30");
  EXPECT_EQ(fresh.count("SELECT COUNT(*) FROM memories"), 30);
}

// A chat counts as an item once one of its memories is here. A large account's pull is applied in
// several chunks, and a chat whose memories all came in a later chunk than the chat itself stayed
// unsettled: the machine that had just pulled everything pushed those chats straight back (1,420
// of a 60,000-item account), as new revisions of what the service already held.
TEST_F(SyncRun, AChatWhoseMemoriesComeInALaterChunkIsNotPushedBack) {
  testing::add_sync_fixture(a_);
  ASSERT_TRUE(sync(a_, client_).ok());

  // One item a page, each page its own chunk.
  CloudClient paged = other_client();
  auto transport = paged.agent.transport;
  paged.agent.transport = [transport](const HttpRequest& request) {
    if (!request.url.ends_with("/v1/sync/pull")) return transport(request);
    HttpRequest one = request;
    Json body = Json::parse(request.body.value_or("{}"));
    body["limit"] = 1;
    one.body = body.dump();
    return transport(one);
  };
  TestStore b;
  auto r = run_sync(b.conn, key_, paged, kSyncHome, PullLimits{.chunk_bytes = 1});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->pulled, 9u);
  EXPECT_EQ(r->errors, 0u) << r->last_problem.value_or("");
  EXPECT_EQ(r->pushed, 0u);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_state WHERE kind = 'chat' AND hash IS NULL"), 0);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM sessions WHERE id = 'c-app'"), 1);
}

// The local change time of an item is never at or before its synced ts: "ts + 1" overflowed when
// the service had sent the largest 64-bit time, the change time came out as now, and the service
// rejected the local edit as older than its copy, which then replaced the edit.
TEST_F(SyncRun, ALocalEditAfterTheLargestTimeStillGoesUp) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  Envelope e{"memory", "m-far",
             Json{{"name", "far"}, {"description", "d"}, {"body", "from the service"},
                  {"type", "user"}, {"scope", "global"}, {"status", "reviewed"},
                  {"author", "user"}, {"created_at", "2026-01-01T00:00:00Z"},
                  {"updated_at", "2026-01-01T00:00:00Z"}, {"project", nullptr}},
             false, false};
  std::string id = derive_item_id(key_, "memory", "m-far");
  Json item = {{"id", id},
               {"payload", encrypt_item(key_, id, envelope_to_json(e).value())},
               {"ts", kLast},
               {"deleted", false}};
  ASSERT_TRUE(send_cloud_request(other_client(), Method::kPost, "/v1/sync/push",
                                 Json{{"items", Json::array({item})},
                                      {"key_id", derive_key_id(key_)}})
                  .ok());
  ASSERT_TRUE(sync(a_, client_).ok());
  a_.run("UPDATE memories SET body = 'edited here' WHERE id = 'm-far'");
  auto r = sync(a_, client_);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->conflicts, 0u);
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM memories WHERE body = 'edited here'"), 1);
  auto state = read_sync_state(a_.conn).value();
  EXPECT_EQ(state.at(id).ts, kLast);

  TestStore b;
  ASSERT_TRUE(sync(b, other_client()).ok());
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memories WHERE body = 'edited here'"), 1);
}

TEST_F(SyncRun, AFullAccountRefusesThePush) {
  add_memories(a_, 6);
  cloud_.set_limits(kEmail, {.items = 5, .bytes = 1 << 20, .devices = 5});
  auto r = sync(a_, client_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "quota_exceeded");
  ASSERT_NE(r.error().payload<ApiError>(), nullptr);
  EXPECT_EQ(r.error().payload<ApiError>()->status, 403);
  EXPECT_EQ(cloud_.stored_items(kEmail), 0u);
}

TEST(Cursor, ReadsSignedDecimalsOnly) {
  struct Case {
    std::optional<std::string> text;
    int64_t value;
  } cases[] = {{std::nullopt, 0},
               {"", 0},
               {"42", 42},
               {"+42", 42},
               {"-5", -5},
               {"4 2", 0},
               {"0x10", 0},
               {"+", 0},
               {"1e3", 0},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", 0},
               {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(read_cursor_text(c.text), c.value) << c.text.value_or("-");
}

TEST(ReportText, WritesItsFieldsInOrder) {
  Report r{1, 2, 3, 4, 5, std::string("memory: item \"x\""), "2026-12-14T12:00:00Z"};
  EXPECT_EQ(report_to_text(r).value(),
            R"({"pulled":1,"pushed":2,"conflicts":3,"kept_local":4,"errors":5,)"
            R"("last_problem":"memory: item \"x\"","at":"2026-12-14T12:00:00Z"})");
  r.last_problem.reset();
  EXPECT_EQ(report_to_text(r).value(),
            R"({"pulled":1,"pushed":2,"conflicts":3,"kept_local":4,"errors":5,)"
            R"("at":"2026-12-14T12:00:00Z"})");
}

TEST(Records, ReadStrictly) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"items":[{"id":"a","rev":1,"ts":2}]})", "missing field `deleted`"},
      {R"({"items":[{"id":"a","rev":"1","ts":2,"deleted":false}]})",
       "invalid type: string for field `rev` of struct RemoteItem, expected i64"},
      {R"({"items":[],"items":[]})", "duplicate field `items`"},
      {R"({"items":{}})",
       "invalid type: map for field `items` of struct PullPage, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict(c.text);
    Result<PullPage> page =
        parsed.ok() ? read_pull_page(*parsed) : Result<PullPage>(parsed.error());
    ASSERT_FALSE(page.ok()) << c.text;
    EXPECT_EQ(page.error().text(), c.error) << c.text;
  }
  auto ok = read_pull_page(parse_strict(R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":true,)"
                                        R"("extra":1}]})")
                               .value());
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->more);
  EXPECT_EQ(ok->items[0].payload, "");
  auto push = read_push_result(parse_strict(R"({"accepted":[{"id":"a"}],"rejected":[]})").value());
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error().text(), "missing field `rev`");
}

// A page read from the answer's text must be the page of its JSON tree, item for item, or fail
// with the tree's own error: the text is read without a tree when it takes the plain form.
TEST(Records, APageReadFromItsTextIsThePageOfItsTree) {
  auto item = [](std::string id, int64_t rev, int64_t ts, std::string device, bool deleted,
                 std::string payload) {
    return fmt::format(
        R"({{"id":"{}","rev":{},"ts":{},"device":"{}","deleted":{},"payload":"{}"}})", id, rev, ts,
        device, deleted ? "true" : "false", payload);
  };
  // Plain pages, one with payloads of every length around the eight-byte steps.
  std::string long_page = R"({"items":[)";
  for (int i = 0; i < 40; ++i) {
    if (i) long_page += ",";
    long_page += item(fmt::format("id{}", i), 1000 + i, -i, i % 3 ? "laptop" : "", i % 5 == 0,
                      std::string(static_cast<size_t>(i), static_cast<char>('A' + i % 26)));
  }
  long_page += R"(],"more":true})";
  const std::string texts[] = {
      long_page,
      R"({"items":[],"more":false})",
      R"({"items":[]})",
      R"({"more":true,"items":[]})",
      " \t\r\n{ \"items\" : [ { \"id\" : \"a\" , \"rev\" : 1 , \"ts\" : 2 , \"deleted\" : true } ] "
      ", \"more\" : true } \n",
      R"({"items":[{"deleted":false,"ts":-0,"rev":0,"id":""}]})",
      R"({"items":[{"id":"a","rev":9223372036854775807,"ts":-9223372036854775808,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":9223372036854775808,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":1,"ts":-9223372036854775809,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":1.0,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":1e3,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":01,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":-,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false,"payload":null,"device":null}]})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false}],"more":null})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false,"extra":{"x":[1,2]}}]})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false}],"cursor":5})",
      R"({"items":[{"id":"a\u0062\"c\\","rev":1,"ts":2,"deleted":false,"payload":"p\/q"}]})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false,"device":"Zoë's Mac"}]})",
      "{\"items\":[{\"id\":\"a\tb\",\"rev\":1,\"ts\":2,\"deleted\":false}]}",
      R"({"items":[{"id":"\ud800","rev":1,"ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","id":"b","rev":1,"ts":2,"deleted":false}]})",
      R"({"items":[],"items":[]})",
      R"({"items":[],"more":true,"more":false})",
      R"({"items":[{"id":"a","rev":1,"ts":2}]})",
      R"({"items":[{"id":"a","rev":"1","ts":2,"deleted":false}]})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":0}]})",
      R"({"items":{}})",
      R"({"more":true})",
      R"([])",
      R"({"items":[]} x)",
      R"({"items":[],})",
      R"({"items":[{"id":"a","rev":1,"ts":2,"deleted":false},]})",
      R"({"items":[1]})",
      R"({"items":[)",
      R"({"items":[{"id":"abcdefghijklmnop)",
      "",
  };
  for (const std::string& text : texts) {
    Result<PullPage> got = read_pull_page_text(text);
    auto parsed = parse_strict(text);
    Result<PullPage> want =
        parsed.ok() ? read_pull_page(*parsed) : Result<PullPage>(parsed.error());
    ASSERT_EQ(got.ok(), want.ok()) << text;
    if (!want.ok()) {
      EXPECT_EQ(got.error().text(), want.error().text()) << text;
      continue;
    }
    EXPECT_EQ(got->more, want->more) << text;
    ASSERT_EQ(got->items.size(), want->items.size()) << text;
    for (size_t i = 0; i < want->items.size(); ++i) {
      const RemoteItem &g = got->items[i], &w = want->items[i];
      EXPECT_EQ(std::tie(g.id, g.rev, g.ts, g.device, g.deleted, g.payload),
                std::tie(w.id, w.rev, w.ts, w.device, w.deleted, w.payload))
          << text << " item " << i;
    }
  }
}

// Counts the reads of every memory row (a whole snapshot) on a connection.
class SnapshotReads {
 public:
  explicit SnapshotReads(store::DbConnection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &SnapshotReads::on_statement, this);
  }
  ~SnapshotReads() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  SnapshotReads(const SnapshotReads&) = delete;
  SnapshotReads& operator=(const SnapshotReads&) = delete;
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    std::string_view text = sql ? sql : "";
    // The whole table's read; the apply reads only its items' rows ("... WHERE id IN ...").
    if (text.starts_with("SELECT id, name, description, body") && text.ends_with("FROM memories")) {
      ++static_cast<SnapshotReads*>(self)->count_;
    }
    return 0;
  }
  store::DbConnection& conn_;
  int count_ = 0;
};

// A sync after one that left nothing to push skips reading the rows only when nothing was
// written since; after any write, on its own connection or another, it pushes exactly what a
// full build finds (counted beforehand), and the sync after that is idle again.
TEST_F(SyncRun, AnIdleSyncSkipsTheBuildAndNeverMissesAWrite) {
  struct Case {
    const char* name;
    bool own_connection;  // written on the sync's connection, else on another
    std::vector<std::string> writes;
    size_t pushed;
    bool builds;
  };
  const Case cases[] = {
      {"nothing written", false, {}, 0, false},
      {"a body edited elsewhere",
       false,
       {"UPDATE memories SET body = 'b2' WHERE id = 'm-app'"},
       1,
       true},
      {"a body edited here", true, {"UPDATE memories SET body = 'b3' WHERE id = 'm-app'"}, 1, true},
      // No change trigger watches these columns; the item data holds them all the same.
      {"a source path moved",
       false,
       {"UPDATE memories SET source_path = '/x/memory/moved.md' WHERE id = 'm-app'"},
       1,
       true},
      {"a chat's last activity",
       true,
       {"UPDATE sessions SET last_active_at = '2026-03-01T00:00:00Z' WHERE id = 'c-app'"},
       1,
       true},
      {"a memory deleted elsewhere", false, {"DELETE FROM memories WHERE id = 'm-glob'"}, 1, true},
      {"a project made private", true, {"UPDATE projects SET private = 1 WHERE id = 6"}, 2, true},
      {"an unrelated setting elsewhere",
       false,
       {"INSERT INTO settings (key, value) VALUES ('theme', 'dark')"},
       0,
       true},
  };
  testing::add_sync_fixture(a_);
  auto first = sync(a_, client_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto other = store::open_database(a_.dir.path());
  ASSERT_TRUE(other.ok()) << other.error().text();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.writes) {
      store::DbConnection& conn = c.own_connection ? a_.conn : *other;
      ASSERT_TRUE(conn.exec(sql).ok()) << sql;
    }
    auto full = count_push_items(a_.conn, key_, kSyncHome);
    ASSERT_TRUE(full.ok()) << full.error().text();
    EXPECT_EQ(*full, c.pushed);
    {
      SnapshotReads reads(a_.conn);
      auto report = sync(a_, client_);
      ASSERT_TRUE(report.ok()) << report.error().text();
      EXPECT_EQ(report->pushed, *full);
      EXPECT_EQ(reads.count() > 0, c.builds);
    }
    SnapshotReads reads(a_.conn);
    auto idle = sync(a_, client_);
    ASSERT_TRUE(idle.ok()) << idle.error().text();
    EXPECT_EQ(idle->pushed, 0u);
    EXPECT_EQ(reads.count(), 0);
  }
}

// Moving to another account resets the sync state on the sync's own connection: the new account's
// empty copy has nothing to pull, and everything is pushed to it.
TEST_F(SyncRun, AResetOnTheSameConnectionPushesEverythingAgain) {
  testing::add_sync_fixture(a_);
  auto first = sync(a_, client_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto echo = sync(a_, client_);
  ASSERT_TRUE(echo.ok()) << echo.error().text();
  ASSERT_EQ(echo->pushed, 0u);

  CloudClient moved{"http://127.0.0.1", cloud_.sign_in("v@example.com"), CloudAgent{}};
  moved.agent.transport = cloud_.transport();
  ASSERT_TRUE(
      send_cloud_request(moved, Method::kPost, "/v1/me/key", Json{{"key_id", derive_key_id(key_)}})
          .ok());
  ASSERT_TRUE(reset_local_sync_state(a_.conn).ok());
  auto again = sync(a_, moved);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->pushed, first->pushed);
  EXPECT_EQ(cloud_.live_items("v@example.com"), first->pushed);
}

}  // namespace
}  // namespace cairn::cloud
