// End-to-end: starts the cairnstone-bridge program on a scratch data folder and talks to it over
// HTTP as a browser test would.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Declared here so the constructor can copy the test's own environment into the spawned bridge.
extern char** environ;

namespace cairn {
namespace {

// One running bridge; stopped with SIGTERM when the test ends.
class Bridge {
 public:
  // Spawns BRIDGE_BIN with its stdout piped back, reads the first line it prints and parses the
  // port and token from it. If that line does not match, port_ stays 0, and each test's ASSERT_GT
  // on port() fails and prints the line.
  explicit Bridge(const testing::TempDir& dir, std::vector<std::string> extra_args = {}) {
    // out[0] is the read end kept by the test; out[1] becomes the child's stdout.
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its stdout into the pipe, and its copy of the read end is closed below.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> env_text;
    // Any inherited CAIRNSTONE_HOME or CLAUDE_CONFIG_DIR is dropped, so only the scratch values
    // added below reach the child. rfind(prefix, 0) == 0 is a starts-with test.
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("CAIRNSTONE_HOME=", 0) == 0 || v.rfind("CLAUDE_CONFIG_DIR=", 0) == 0) continue;
      env_text.push_back(v);
    }
    // Both folders sit inside the test's TempDir, so the database and the Claude config never
    // touch the real profile.
    env_text.push_back("CAIRNSTONE_HOME=" + (dir / "home").string());
    env_text.push_back("CLAUDE_CONFIG_DIR=" + (dir / "claude").string());
    std::vector<char*> env;
    // These pointers point into env_text's strings. env_text is not changed after this and
    // outlives posix_spawn, so the pointers stay valid.
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);

    // argv[0] is the binary's own path, followed by any extra arguments such as --web.
    std::vector<std::string> args_text = {BRIDGE_BIN};
    args_text.insert(args_text.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> args;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);

    // posix_spawn gets no attributes; the child inherits the given file actions and environment.
    if (posix_spawn(&pid_, BRIDGE_BIN, &actions, nullptr, args.data(), env.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end. Otherwise fgets could never see end-of-file if the
    // bridge exited without printing, and the test would hang.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    // Only the first line is read, up to 511 characters. fclose then closes the read end too.
    if (fgets(line, sizeof line, f)) first_line_ = line;
    fclose(f);
    std::smatch m;
    static const std::regex kLine(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n$)");
    if (std::regex_match(first_line_, m, kLine)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  // Sends SIGTERM and reaps the child with waitpid, so no bridge outlives its test.
  ~Bridge() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // A fresh client on each call, aimed at the parsed port.
  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  // Commands go as POST /invoke/<name> with a JSON body and the token in the X-Cairnstone-Token
  // header.
  httplib::Result invoke(const std::string& name, const std::string& body) const {
    auto c = client();
    return c.Post(("/invoke/" + name).c_str(), {{"X-Cairnstone-Token", token_}}, body,
                  "application/json");
  }

 private:
  pid_t pid_ = 0;
  std::string first_line_;
  int port_ = 0;
  std::string token_;
};

// Three ways of lacking the token must each get 401: no header, a well-formed but wrong header,
// and a wrong token in the /events query.
TEST(BridgeTool, PrintsItsAddressFirstAndWantsTheToken) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();

  auto c = bridge.client();
  auto none = c.Post("/invoke/overview", "{}", "application/json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  // Thirty-two zeros has the token's length and alphabet, so only its value is wrong.
  auto wrong = c.Post("/invoke/overview", {{"X-Cairnstone-Token", std::string(32, '0')}}, "{}",
                      "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  // The event stream takes its token in the query string, not in a header.
  auto events = c.Get("/events?token=nope");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
  // The database was created where CAIRNSTONE_HOME points.
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / "cairn.db"));
}

// On a fresh, empty database each command gives a fixed answer; bad arguments or missing rows give
// 422 with a JSON string.
TEST(BridgeTool, AnswersCommandsFromTheRealTable) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* answer;
  };
  // An answer of nullptr means only the start of the error text is checked; see the else branch
  // below.
  const Case cases[] = {
      {"overview", "{}", 200,
       R"({"projects":[],"inbox":0,"suggestions":0,"memories":0,"global":0,"sessions_7d":0,)"
       R"("cross_project_uses_7d":0})"},
      {"ideas", "{}", 200, R"({"ideas":[],"themes":[]})"},
      {"inbox", "{}", 200, R"({"new":[],"chat_titles":{},"suggestions":[]})"},
      {"project_detail", R"({"id":1})", 422, R"("Query returned no rows")"},
      {"cairn_map", R"({"filter":{"days":null,"include_empty":false}})", 200,
       R"({"projects":[],"chats":[],"links":[],"shares":[],"groups":[],"hidden":0,"pending":0,)"
       R"("asked":0,"proposed":0,"global":0})"},
      {"usage_report", R"({"days":7})", 200,
       R"({"updated_at":null,"since":null,"totals":{"input_new":0,"output":0,"cache_read":0,)"
       R"("calls":0},"days":[],"chats":[],"projects":[]})"},
      {"usage_report", R"({"days":-1})", 422, nullptr},
      {"list_memories", R"({"filter":{"scope":"global"}})", 200, "[]"},
      {"list_memories", "{}", 422,
       R"("invalid args `filter` for command `list_memories`: command list_memories missing )"
       R"(required key filter")"},
      {"memory_detail", R"({"id":"mnothing"})", 422, R"("memory mnothing not found")"},
  };
  for (const Case& c : cases) {
    auto res = bridge.invoke(c.name, c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.answer) {
      EXPECT_EQ(res->body, c.answer) << c.name;
    } else {
      // Only the prefix of this error is fixed here; the rest of the message is not checked.
      EXPECT_EQ(res->body.rfind("\"invalid args `days` for command `usage_report`: ", 0), 0u);
    }
  }
}

TEST(BridgeTool, RunsAReviewCycleThroughTheEditCommands) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  // Returns (status, body), or (0, "") when the request failed. The comparisons then fail cleanly
  // instead of dereferencing an empty result.
  auto call = [&](const std::string& name, const std::string& body) {
    auto res = bridge.invoke(name, body);
    EXPECT_TRUE(res) << name;
    return res ? std::pair(res->status, res->body) : std::pair(0, std::string());
  };
  // onboarding_done is expected to flip from false to true after finish_onboarding, which answers
  // null.
  EXPECT_EQ(call("onboarding_done", "{}"), std::pair(200, std::string("false")));
  EXPECT_EQ(call("finish_onboarding", "{}"), std::pair(200, std::string("null")));
  EXPECT_EQ(call("onboarding_done", "{}"), std::pair(200, std::string("true")));
  // With an empty scratch Claude folder, the import finds nothing, so every count is 0.
  EXPECT_EQ(call("refresh_import", "{}"),
            std::pair(200, std::string(R"({"projects":0,"added":0,"updated":0,"archived":0,)"
                                       R"("unchanged":0,"chats":0})")));

  auto [status, created] =
      call("create_memory", R"({"edit":{"name":"Use pnpm","body":"Run pnpm."}})");
  ASSERT_EQ(status, 200) << created;
  std::smatch m;
  // The new memory's id is "m" followed by 8 hex digits, and it comes first in the answer object.
  ASSERT_TRUE(std::regex_search(created, m, std::regex(R"re(^\{"id":"(m[0-9a-f]{8})")re")))
      << created;
  const std::string id = R"({"id":")" + m[1].str() + R"("})";
  // propose, approve and set_pinned must run in this order. statuses[i] is the status expected in
  // the answer to steps[i].
  const std::pair<const char*, std::string> steps[] = {
      {"propose", id},
      {"approve", id},
      {"set_pinned", R"({"id":")" + m[1].str() + R"(","pinned":true})"}};
  const char* statuses[] = {"new", "reviewed", "pinned"};
  for (size_t i = 0; i < 3; ++i) {
    auto [code, body] = call(steps[i].first, steps[i].second);
    EXPECT_EQ(code, 200) << steps[i].first;
    EXPECT_NE(body.find(std::string(R"("status":")") + statuses[i] + "\""), std::string::npos)
        << steps[i].first << ": " << body;
  }
  // After the create and the three steps, the marker is expected to be 4. It is expected to stay 4
  // after approving the already pinned memory again.
  EXPECT_EQ(call("change_marker", "{}"), std::pair(200, std::string("4")));
  EXPECT_EQ(call("approve", id).first, 200);
  EXPECT_EQ(call("change_marker", "{}"), std::pair(200, std::string("4")));
  // Removing an unknown chat gives 422 with the id in the message.
  EXPECT_EQ(call("remove_chat", R"({"id":"nochat"})"),
            std::pair(422, std::string(R"("chat nochat not found")")));
}

// Answers went out Brotli-compressed at the library's highest quality whenever the browser accepted
// it: three seconds for a 2 MB map answer on loopback.
TEST(BridgeTool, CompressesNoAnswerEvenWhenTheClientAcceptsIt) {
  // The 20000-byte script is large enough that a compressing server would normally compress it.
  testing::TempDir dir;
  dir.write("web/index.html", "<!doctype html><html><head></head><body></body></html>");
  dir.write("web/assets/app.js", std::string(20000, ';'));
  Bridge bridge(dir, {"--web", (dir / "web").string()});
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  auto c = bridge.client();
  // Decompression is turned off so the answer's own Content-Encoding header stays visible.
  c.set_decompress(false);
  const httplib::Headers accepts = {{"X-Cairnstone-Token", bridge.token()},
                                    {"Accept-Encoding", "gzip, deflate, br"}};
  auto answer = c.Post("/invoke/inbox", accepts, "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(answer->body, R"({"new":[],"chat_titles":{},"suggestions":[]})");
  // Static files are checked as well: the page at "/" and the asset both come back uncompressed.
  for (const char* path : {"/", "/assets/app.js"}) {
    auto file = c.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    EXPECT_FALSE(file->has_header("Content-Encoding")) << path;
  }
}

// One "…" in a 4.6 MB answer made Chromium decode the whole body character by character; answers
// now leave as ASCII, the other characters as \u escapes, as the desktop window sends them.
TEST(BridgeTool, SendsAnswersAsAsciiJson) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  auto made = bridge.invoke(
      "create_memory", "{\"edit\":{\"name\":\"Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\"}}");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  auto ideas = bridge.invoke("ideas", "{}");
  ASSERT_TRUE(ideas);
  EXPECT_EQ(ideas->status, 200);
  EXPECT_EQ(ideas->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // Both the create answer and the later ideas listing must be pure ASCII and carry the same
  // escaped name.
  for (const std::string* body : {&made->body, &ideas->body}) {
    EXPECT_TRUE(std::all_of(body->begin(), body->end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << *body;
    EXPECT_NE(body->find(R"("name":"Caf\u00e9 \u2026 \ud83d\ude00")"), std::string::npos)
        << *body;
  }
}

TEST(BridgeTool, AnswersErrorsAsJsonStringsWith422) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  struct Case {
    const char* name;
    const char* body;
    const char* answer;
  };
  // Names are matched exactly. "Overview" with a capital letter is unknown even though "overview"
  // exists, and an empty body still gets the not-found answer.
  const Case cases[] = {
      {"nope", "{}", R"("Command nope not found")"},
      {"Overview", "", R"("Command Overview not found")"},
      {"no-such", "{}", R"("Command no-such not found")"},
  };
  for (const Case& c : cases) {
    auto res = bridge.invoke(c.name, c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 422) << c.name;
    EXPECT_EQ(res->body, c.answer) << c.name;
    // Errors keep the JSON content type, so the browser parses them like normal answers.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.name;
  }
}

TEST(BridgeTool, StreamsEventsToTokenHolders) {
  testing::TempDir dir;
  Bridge bridge(dir);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  auto c = bridge.client();
  std::string received;
  std::string type;
  // The first callback captures the response headers; the second collects body bytes.
  auto res = c.Get(("/events?token=" + bridge.token()).c_str(),
                   [&](const httplib::Response& r) {
                     type = r.get_header_value("Content-Type");
                     return true;
                   },
                   [&](const char* data, size_t n) {
                     received.append(data, n);
                     // Returning false ends the download. For that reason res is not checked here;
                     // only the captured type and greeting are.
                     return false;  // the greeting is enough: hang up
                   });
  EXPECT_EQ(type, "text/event-stream");
  EXPECT_EQ(received, ": connected\n\n");
}

TEST(BridgeTool, ServesThePageWithTheInterfaceScriptFirst) {
  testing::TempDir dir;
  dir.write("web/index.html",
            "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\">"
            "</script></head><body></body></html>");
  dir.write("web/assets/app.js", "console.log('page');\n");
  dir.write("web/secret.txt", "not for the page");
  Bridge bridge(dir, {"--web", (dir / "web").string()});
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  auto c = bridge.client();

  auto index = c.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  // The bridge inserts its own script tag first in the head, ahead of the page's module script.
  EXPECT_EQ(index->body,
            "<!doctype html><html><head><script src=\"/__cairnstone.js\"></script>"
            "<script type=\"module\" src=\"/assets/app.js\"></script></head><body></body></html>");
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");

  auto script = c.Get("/__cairnstone.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  // The served script attaches '__cairnstone' to window; only that fragment is checked.
  EXPECT_NE(script->body.find("window, '__cairnstone'"), std::string::npos);

  auto asset = c.Get("/assets/app.js");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->body, "console.log('page');\n");

  // Plain "..", percent-encoded "..", and a file at the web root that the page does not link must
  // all fail. None may leak the secret's text.
  for (const char* outside :
       {"/assets/../secret.txt", "/assets/%2e%2e/secret.txt", "/secret.txt"}) {
    auto res = c.Get(outside);
    ASSERT_TRUE(res) << outside;
    EXPECT_NE(res->status, 200) << outside;
    EXPECT_EQ(res->body.find("not for the page"), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace cairn
