/*
 * Exercises the cloud client in two ways: over loopback HTTP against an in-process FakeCloud, and
 * through agents whose transport is a lambda that counts its calls. The ClientOverHttp fixture
 * gives each test its own fake and server. fail_next and delay_next shape the fake's next answer,
 * and request_log shows what reached it. The tests check how failures map to ApiError codes, how
 * requests are framed, proxy bypass for plain http, the guard on the base address, base-URL
 * resolution, proxy choice from the environment, and the signed-out case.
 */
#include "core/cloud/client.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::cloud {
namespace {

using testing::FakeCloud;
using testing::FakeCloudServer;

// The tests compare this with nullptr to tell an error carrying an ApiError from a plain
// CoreError, as in the empty-body case.
const ApiError* api(const CoreError& e) { return e.payload<ApiError>(); }

class ClientOverHttp : public ::testing::Test {
 protected:
  CloudClient client(std::optional<std::string> token = std::string("tok")) {
    CloudClient c{server_.base_url(), std::move(token), CloudAgent{}};
    // Shorter than the agent's 30 s default, so a stuck exchange fails a test sooner.
    c.agent.timeout = std::chrono::milliseconds(5000);
    return c;
  }
  // cloud_ must stay declared before server_: members are built in declaration order, and server_
  // is built from cloud_.
  FakeCloud cloud_;
  FakeCloudServer server_{cloud_};
};

// Worked cases: a string "error" becomes the code (403 quota_exceeded). A non-JSON body, a numeric
// "error" or an empty "error" falls to http_error, whose message is "message" when given, else the
// raw body. A body one byte over kMaxBodyBytes, on success or failure, and a body that is not
// UTF-8 both become status 0 "offline".
TEST_F(ClientOverHttp, ErrorAnswersBecomeApiErrors) {
  struct Case {
    int status;
    std::string body;
    uint16_t want_status;
    std::string code, message;
  } cases[] = {
      {403, R"({"error":"quota_exceeded","message":"full"})", 403, "quota_exceeded", "full"},
      {502, "Bad Gateway", 502, "http_error", "Bad Gateway"},
      {500, R"({"error":7})", 500, "http_error", R"({"error":7})"},
      {400, R"({"error":"","message":"full"})", 400, "http_error", "full"},
      {409, R"({"error":"no_key"})", 409, "no_key", R"({"error":"no_key"})"},
      {200, std::string(kMaxBodyBytes + 1, 'x'), 0, "offline", ""},
      {500, std::string(kMaxBodyBytes + 1, 'x'), 0, "offline", ""},
      {200, "\xff\xfe", 0, "offline", "the answer is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    cloud_.fail_next("/v1/sync/pull", c.status, c.body);
    auto r = send_cloud_request(client(), Method::kPost, "/v1/sync/pull", Json{{"since", 0}});
    ASSERT_FALSE(r.ok()) << c.status;
    const ApiError* e = api(r.error());
    ASSERT_NE(e, nullptr) << c.status;
    EXPECT_EQ(e->status, c.want_status) << c.body.substr(0, 40);
    EXPECT_EQ(e->code, c.code) << c.body.substr(0, 40);
    EXPECT_EQ(r.error().text(), c.code) << "the text is the code alone";
    // An empty expected message leaves the message unchecked, as for the oversized bodies.
    if (!c.message.empty()) EXPECT_EQ(e->message, c.message);
  }
}

// An answer comes in pieces of a few kilobytes; the body is made room for once, from the length the
// answer declares, and must hold exactly what was sent whatever its size up to the limit.
TEST_F(ClientOverHttp, AnswersOfAnySizeUpToTheLimitArriveWhole) {
  // Sizes on either side of 16384 and exactly kMaxBodyBytes, which must pass because only a body
  // above the limit is refused.
  for (size_t size : {size_t{1}, size_t{16383}, size_t{16385}, size_t{700} * 1024 + 3,
                      size_t{3} * 1024 * 1024, kMaxBodyBytes}) {
    std::string body(size, ' ');
    // Letters shift every 4093 bytes (i=0 gives 'a', i=1 gives 'h'), so a piece that is lost,
    // repeated or out of place changes the text even when the size matches.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    cloud_.fail_next("/v1/sync/pull", 200, body);
    auto r = send_cloud_request_text(client(), Method::kPost, "/v1/sync/pull", Json{{"since", 0}});
    ASSERT_TRUE(r.ok()) << size << ": " << r.error().text();
    EXPECT_EQ(r->size(), size);
    // EXPECT_TRUE on == keeps a failure from printing two bodies of up to 10 MiB.
    EXPECT_TRUE(*r == body) << size;
  }
}

// A 200 with an empty body passes the transport's checks; the error comes from reading it as JSON
// and carries no ApiError.
TEST_F(ClientOverHttp, AnEmptySuccessBodyIsAPlainError) {
  cloud_.fail_next("/v1/me", 200, "");
  auto r = send_cloud_request(client(), Method::kGet, "/v1/me");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(api(r.error()), nullptr);
}

// POST with no body sends "{}" with a JSON content type. GET and DELETE send no body, and DELETE
// no content type. The first request shows the bearer token and the user agent.
TEST_F(ClientOverHttp, SendsTheHeadersAndBodiesOfEachMethod) {
  std::string token = cloud_.sign_in("a@example.com");
  auto c = client(token);
  ASSERT_TRUE(send_cloud_request(c, Method::kPost, "/v1/sync/reset").ok());
  ASSERT_TRUE(send_cloud_request(c, Method::kGet, "/v1/me").ok());
  ASSERT_TRUE(send_cloud_request(c, Method::kDelete, "/v1/me").ok());
  auto log = cloud_.request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "{}");
  EXPECT_EQ(log[0].headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(log[0].headers["authorization"], "Bearer " + token);
  EXPECT_EQ(log[0].headers["user-agent"], "Cairnstone/0.6.10");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].body, "");
  EXPECT_EQ(log[2].headers.count("content-type"), 0u);
}

// The keys are given as since, limit and arrive as limit, since: the body's keys are written in
// byte order.
TEST_F(ClientOverHttp, BodyKeysAreSorted) {
  std::string token = cloud_.sign_in("a@example.com");
  (void)send_cloud_request(client(token), Method::kPost, "/v1/sync/pull",
                           Json{{"since", 3}, {"limit", 500}});
  EXPECT_EQ(cloud_.request_log().back().body, R"({"limit":500,"since":3})");
}

// Plain http to the loopback stand-in honoured HTTP_PROXY, so a proxy received the bearer token in
// clear. Here the "proxy" is a second stand-in: it must see nothing, the service the request.
TEST_F(ClientOverHttp, PlainHttpToLoopbackNeverGoesThroughAProxy) {
  // A second fake plays the proxy. Every proxy variable names it, and both bypass variables are
  // unset, so no bypass list exempts the loopback service.
  FakeCloud proxy;
  FakeCloudServer proxy_server(proxy);
  testing::ScopedEnv env;
  env.set("HTTP_PROXY", proxy_server.base_url()).set("http_proxy", proxy_server.base_url());
  env.set("ALL_PROXY", proxy_server.base_url()).unset("NO_PROXY").unset("no_proxy");
  CloudClient c = client();
  c.agent = build_cloud_agent();
  // The agent really has a proxy, so the empty proxy log shows it was skipped for http and not
  // simply absent.
  ASSERT_EQ(c.agent.proxy, proxy_server.base_url()) << "the environment names the proxy";
  // build_cloud_agent gives the 30 s default, so the shorter timeout is set again.
  c.agent.timeout = std::chrono::milliseconds(5000);
  size_t before = cloud_.request_log().size();
  auto r = send_cloud_request(c, Method::kGet, "/v1/me");
  EXPECT_EQ(cloud_.request_log().size(), before + 1) << (r.ok() ? "" : r.error().text());
  EXPECT_TRUE(proxy.request_log().empty());
}

// The fake holds its answer for 3 s against a 300 ms timeout, and the timeout is reported as
// "offline".
TEST_F(ClientOverHttp, ASlowAnswerTimesOutAsOffline) {
  cloud_.delay_next(std::chrono::milliseconds(3000));
  auto c = client();
  c.agent.timeout = std::chrono::milliseconds(300);
  auto r = send_cloud_request(c, Method::kGet, "/v1/me");
  ASSERT_FALSE(r.ok());
  ASSERT_NE(api(r.error()), nullptr);
  EXPECT_EQ(api(r.error())->code, "offline");
}

TEST(Client, AClosedPortIsOffline) {
  int port;
  {
    FakeCloud cloud;
    FakeCloudServer server(cloud);
    // The server is destroyed at the end of this block, so the port it used no longer has this
    // server listening.
    port = server.port();
  }
  // No token and a default agent: the libcurl transport, whose refused connection maps to status
  // 0.
  CloudClient c{"http://127.0.0.1:" + std::to_string(port), std::nullopt, CloudAgent{}};
  auto r = send_cloud_request(c, Method::kGet, "/v1/me");
  ASSERT_FALSE(r.ok());
  ASSERT_NE(api(r.error()), nullptr);
  EXPECT_EQ(api(r.error())->status, 0);
  EXPECT_EQ(r.error().text(), "offline");
}

// Bases refused before any transport call: non-loopback http, another scheme, empty and
// unparseable. Each is "offline"; the empty one has its own message. Then https and the three
// loopback forms reach the transport, taking calls from 0 to 4.
TEST(Client, RefusesToSendTheTokenInClearOrNowhere) {
  int calls = 0;
  CloudAgent agent;
  agent.transport = [&](const HttpRequest&) -> Result<HttpResponse> {
    ++calls;
    return HttpResponse{200, "{}"};
  };
  for (const char* base : {"http://cloud.example.com", "ftp://127.0.0.1", "", "not an address"}) {
    auto r = send_cloud_request(CloudClient{base, "tok", agent}, Method::kGet, "/v1/me");
    ASSERT_FALSE(r.ok()) << base;
    ASSERT_NE(api(r.error()), nullptr) << base;
    EXPECT_EQ(api(r.error())->code, "offline") << base;
  }
  auto none = send_cloud_request(CloudClient{"", "tok", agent}, Method::kGet, "/v1/me");
  EXPECT_EQ(api(none.error())->message, "no cloud service address is configured");
  EXPECT_EQ(calls, 0);
  for (const char* base : {"https://cloud.example.com", "http://127.0.0.1:9", "http://localhost:9",
                           "http://[::1]:9"}) {
    EXPECT_TRUE(send_cloud_request(CloudClient{base, "tok", agent}, Method::kGet, "/v1/me").ok())
        << base;
  }
  EXPECT_EQ(calls, 4);
}

// Any host that began with "127." counted as loopback, so http://127.attacker.example (a name that
// DNS resolves anywhere) received the bearer token in clear.
TEST(Client, PlainHttpOnlyToALoopbackLiteralOrLocalhost) {
  // Hosts that only begin like a loopback literal or "localhost", and an IPv6 address other than
  // ::1, are refused before the transport runs. Any 127.x.y.z literal passes, and "localhost"
  // passes in any letter case.
  int calls = 0;
  CloudAgent agent;
  agent.transport = [&](const HttpRequest&) -> Result<HttpResponse> {
    ++calls;
    return HttpResponse{200, "{}"};
  };
  for (const char* base : {"http://127.attacker.example", "http://127.0.0.1.attacker.example:80",
                           "http://localhost.attacker.example", "http://[::2]:9"}) {
    auto r = send_cloud_request(CloudClient{base, "tok", agent}, Method::kGet, "/v1/me");
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error().text(), "offline") << base;
  }
  EXPECT_EQ(calls, 0);
  for (const char* base : {"http://127.9.8.7:9", "http://LOCALHOST:9"}) {
    EXPECT_TRUE(send_cloud_request(CloudClient{base, "tok", agent}, Method::kGet, "/v1/me").ok())
        << base;
  }
}

// Order: a non-empty environment value, then the setting, then the built-in address. Every
// trailing "/" is stripped, so "///" resolves to "".
TEST(Client, BaseAddressComesFromTheEnvironmentTheSettingOrTheBuild) {
  EXPECT_EQ(resolve_cloud_base_url(std::string("https://a.test///"), std::string("https://b"), "x"),
            "https://a.test");
  EXPECT_EQ(resolve_cloud_base_url(std::string(""), std::string("https://b/"), "x"), "https://b");
  EXPECT_EQ(resolve_cloud_base_url(std::nullopt, std::nullopt, "https://c/"), "https://c");
  EXPECT_EQ(resolve_cloud_base_url(std::string("///"), std::nullopt, "x"), "");

  testing::TestStore s;
  testing::ScopedEnv env;
  // An empty environment value counts as absent, so the stored setting wins until the variable is
  // set below.
  env.set("CAIRNSTONE_CLOUD_URL", std::string(""));
  s.run("INSERT INTO settings (key, value) VALUES ('cloud.server', 'http://127.0.0.1:5/')");
  EXPECT_EQ(resolve_cloud_base_url(s.conn), "http://127.0.0.1:5");
  env.set("CAIRNSTONE_CLOUD_URL", std::string("https://env.test/"));
  EXPECT_EQ(resolve_cloud_base_url(s.conn), "https://env.test");
}

TEST(Client, ProxyIsTheFirstSetAndValidVariable) {
  auto agent_for = [](std::map<std::string, std::string> vars) {
    // Lookups answered from the map instead of the process environment.
    return build_cloud_agent([&](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  EXPECT_EQ(agent_for({}).proxy, "");
  // ALL_PROXY ranks first even when https_proxy is set too.
  EXPECT_EQ(agent_for({{"https_proxy", "http://p1:8080"}, {"ALL_PROXY", "http://p0:1"}}).proxy,
            "http://p0:1");
  // A value that does not parse as an address is skipped for the next variable.
  EXPECT_EQ(agent_for({{"ALL_PROXY", "http://[bad"}, {"HTTP_PROXY", "http://p2:3128"}}).proxy,
            "http://p2:3128");
  // An empty value counts as unset.
  EXPECT_EQ(agent_for({{"ALL_PROXY", ""}, {"http_proxy", "http://p3:1"}}).proxy, "http://p3:1");
  auto bypass = agent_for({{"NO_PROXY", "a.test,b.test"}, {"no_proxy", "c.test"}});
  // NO_PROXY is preferred over no_proxy when both are set.
  EXPECT_EQ(bypass.no_proxy, "a.test,b.test");
  EXPECT_EQ(agent_for({{"no_proxy", "c.test"}}).no_proxy, "c.test");
}

TEST(Client, NoTokenIsSignedOut) {
  testing::TestStore s;
  testing::ScopedEnv env;
  // With this variable set, the token comes from the cloud.token setting inserted below.
  env.set("CAIRNSTONE_SECRETS", std::string("db"));
  auto r = make_cloud_client(s.conn);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(api(r.error()), nullptr);
  // No stored token gives 401 with the code "signed_out" as the error's whole text.
  EXPECT_EQ(api(r.error())->status, 401);
  EXPECT_EQ(api(r.error())->message, "not signed in");
  EXPECT_EQ(r.error().text(), "signed_out");
  s.run("INSERT INTO settings (key, value) VALUES ('cloud.token', 'tok-1')");
  auto c = make_cloud_client(s.conn);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->token, "tok-1");
}

}  // namespace
}  // namespace cairn::cloud
