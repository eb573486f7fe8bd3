/*
 * Tests for the account code: the device-name rule over stubbed lookups, the record readers and
 * writers, the sign-in flow from start through polling, and the ways of leaving the account.
 * CloudTest supplies the connection s_, a scripted service cloud_ (approve, fail_next, its request
 * log), a clock_ the tests advance by hand, a line_ that can be set down, and creds_ behind the
 * secret store. The tests call the account functions directly, script the service's next answer
 * where a case needs one, and read the outcome back through setting() and secret(). Each sign-in
 * test starts a link first, because poll_sign_in needs a pending one.
 */
#include "core/cloud/account.h"

#include <gtest/gtest.h>

#include <map>

#include "core/cloud/keys.h"
#include "tests/support/cloud_fixture.h"

namespace cairn::cloud {
namespace {

using testing::CloudTest;
using testing::must;

// The e-mail the scripted approvals sign in as; the cases compare the stored cloud.email with it.
constexpr const char* kEmail = "ada@example.com";

// The second case shows that a set but blank COMPUTERNAME gives "PC" instead of falling through to
// HOSTNAME.
TEST(DeviceName, VariablesThenHostNameThenPc) {
  struct Case {
    const char* name;
    std::optional<std::string> computername, hostname, host;
    std::string want;
  } cases[] = {
      {"computername trimmed", "  desk-1 \t", "box", "h", "desk-1"},
      {"blank computername wins over hostname", "   ", "box", "h", "PC"},
      {"hostname when computername unset", std::nullopt, " box ", "h", "box"},
      {"blank hostname", std::nullopt, "", "h", "PC"},
      {"host name when neither is set", std::nullopt, std::nullopt, " laptop\n", "laptop"},
      {"blank host name", std::nullopt, std::nullopt, "  ", "PC"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "PC"},
  };
  for (const Case& c : cases) {
    // Only the two variables the rule reads are answered; any other name reads as unset.
    auto getenv = [&](const char* var) -> std::optional<std::string> {
      if (std::string_view(var) == "COMPUTERNAME") return c.computername;
      if (std::string_view(var) == "HOSTNAME") return c.hostname;
      return std::nullopt;
    };
    EXPECT_EQ(device_name(getenv, [&] { return c.host; }), c.want) << c.name;
  }
}

TEST(AccountRecords, MeIsCachedInFieldOrderWithNullsAndUnknownMembersIgnored) {
  // The input lists its members out of order and adds an unknown one; the written text follows the
  // declared field order and writes the absent email and key_id as null.
  auto me = read_me(Json::parse(
      R"({"extra":1,"limits":{"devices":3,"bytes":20,"items":10},"sync":{"bytes":5,"items":2}})"));
  ASSERT_TRUE(me.ok()) << me.error().text();
  EXPECT_EQ(me_to_json(*me),
            R"({"email":null,"sync":{"key_id":null,"items":2,"bytes":5},)"
            R"("limits":{"items":10,"bytes":20,"devices":3}})");

  // A missing or mistyped required member is an error; the cache reads it as no account.
  for (const char* bad : {R"({"sync":{"items":1,"bytes":1}})",
                          R"({"sync":{"items":-1,"bytes":1},"limits":{"items":1,"bytes":1,"devices":1}})",
                          R"({"email":5,"sync":{"items":1,"bytes":1},"limits":{"items":1,"bytes":1,"devices":1}})",
                          R"([1])"}) {
    // The bad texts are: limits missing, a negative count where an unsigned one is read, an email
    // that is a number, and an array instead of an object.
    EXPECT_FALSE(read_me(Json::parse(bad)).ok()) << bad;
  }
}

TEST(AccountRecords, Helpers) {
  EXPECT_TRUE(text_differs(std::nullopt, "a"));
  EXPECT_TRUE(text_differs(std::string("a"), "b"));
  EXPECT_FALSE(text_differs(std::string("a"), "a"));
  // to_public_sign_in drops link_id, secret and expires_at, so only code and url reach the page's
  // JSON.
  SignIn s{"C", "https://x/l", "id", "sec", 5};
  EXPECT_EQ(to_public_sign_in(s), (PublicSignIn{"C", "https://x/l"}));
  EXPECT_EQ(public_sign_in_to_json(to_public_sign_in(s)), R"({"code":"C","url":"https://x/l"})");
}

class SignInFlow : public CloudTest {
 protected:
  // Reads the fixture's clock, so the expected expiry moves only when the test advances it.
  int64_t now_ms() { return now_millis(); }
};

TEST_F(SignInFlow, StartStoresTheLinkInOrderAndExpiresAtItsVeryMillisecond) {
  auto started = start_sign_in(s_.conn);
  ASSERT_TRUE(started.ok()) << started.error().text();
  // start_sign_in adds expires_in seconds to now; the 600,000 ms here are the 600 seconds the
  // scripted service answers.
  int64_t expires = now_ms() + 600000;
  EXPECT_EQ(setting("cloud.link"),
            R"({"code":"K7QX-1","url":"http://127.0.0.1/link/K7QX-1","link_id":"link-1",)"
            R"("secret":"secret-1","expires_at":)" +
                std::to_string(expires) + "}");
  // The start sends the device name in its body and no authorization header, since no token exists
  // yet.
  EXPECT_EQ(Json::parse(cloud_.request_log().at(0).body), (Json{{"device_name", "desk-1"}}));
  EXPECT_EQ(cloud_.request_log().at(0).headers.count("authorization"), 0u);

  // At 599,999 ms the link still loads; one more millisecond reaches expires_at itself, where the
  // link counts as expired.
  clock_.advance(std::chrono::milliseconds(599999));
  EXPECT_EQ(load_pending_sign_in(s_.conn), *started);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(load_pending_sign_in(s_.conn), std::nullopt);
  // An expired link fails the poll without asking the service.
  size_t before = all_requests();
  // The poll must fail from the local check alone: the request count before and after stays equal.
  auto poll = poll_sign_in(s_.conn);
  ASSERT_FALSE(poll.ok());
  EXPECT_EQ(poll.error().text(), "sign_in_expired");
  EXPECT_EQ(all_requests(), before);
}

TEST_F(SignInFlow, PollWaitsThenStoresTheTokenEmailAndAccount) {
  ASSERT_TRUE(start_sign_in(s_.conn).ok());
  // Before approval the poll answers false and keeps the stored link.
  auto waiting = poll_sign_in(s_.conn);
  ASSERT_TRUE(waiting.ok()) << waiting.error().text();
  EXPECT_FALSE(*waiting);
  EXPECT_TRUE(setting("cloud.link").has_value());

  // The service now answers the next poll of this code with an approval for kEmail.
  cloud_.approve("K7QX-1", kEmail);
  auto approved = poll_sign_in(s_.conn);
  ASSERT_TRUE(approved.ok()) << approved.error().text();
  EXPECT_TRUE(*approved);
  ASSERT_TRUE(secret("cloud.token").has_value());
  // The token is only ever in the secret store.
  EXPECT_EQ(setting("cloud.token"), std::nullopt) << "the token never lands in the settings table";
  EXPECT_EQ(setting("cloud.email"), kEmail);
  EXPECT_EQ(setting("cloud.link"), std::nullopt);
  // The limits are what the scripted service reports for the account, cached by the fetch that
  // follows the approval.
  EXPECT_EQ(setting("cloud.me"),
            R"({"email":"ada@example.com","sync":{"key_id":null,"items":0,"bytes":0},)"
            R"("limits":{"items":100000,"bytes":4294967296,"devices":5}})");
  EXPECT_EQ(load_cached_account(s_.conn)->email, kEmail);

  // Signed in: the next poll answers at once.
  size_t before = all_requests();
  // A stored token makes the poll answer true without a request.
  EXPECT_TRUE(poll_sign_in(s_.conn).value());
  EXPECT_EQ(all_requests(), before);
}

TEST_F(SignInFlow, PollAnswersThatAreNotAnApproval) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_error;  // "" for the answer false
    // "keep" stands for the link stored before the poll; any other value is the text expected
    // afterwards.
    std::optional<std::string> want_link;  // "keep" keeps the stored one
  } cases[] = {
      {"other status", 200, R"({"status":"waiting"})", "", "keep"},
      {"no status", 200, R"({"token":"t"})", "", "keep"},
      {"not an object", 200, R"([1])", "", "keep"},
      {"approved without token", 200, R"({"status":"approved","email":"x@y"})", "no token", "keep"},
      {"link expired", 410, R"({"error":"link_expired"})", "sign_in_expired", ""},
      {"other error", 500, R"({"error":"boom"})", "boom", "keep"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start_sign_in(s_.conn).ok());
    std::string link = *setting("cloud.link");
    // Scripts the next answer of the poll endpoint with this status and body.
    cloud_.fail_next("/v1/link/poll", c.status, c.body);
    auto poll = poll_sign_in(s_.conn);
    if (c.want_error.empty()) {
      ASSERT_TRUE(poll.ok()) << c.name << ": " << poll.error().text();
      EXPECT_FALSE(*poll) << c.name;
    } else {
      ASSERT_FALSE(poll.ok()) << c.name;
      EXPECT_EQ(poll.error().text(), c.want_error) << c.name;
    }
    EXPECT_EQ(setting("cloud.link"), c.want_link == "keep" ? link : *c.want_link) << c.name;
    // No case may store a token or an e-mail.
    EXPECT_EQ(secret("cloud.token"), std::nullopt) << c.name;
    EXPECT_EQ(setting("cloud.email"), std::nullopt) << c.name;
  }
}

TEST_F(SignInFlow, AnApprovalWithoutEmailStoresTheEmptyText) {
  ASSERT_TRUE(start_sign_in(s_.conn).ok());
  cloud_.fail_next("/v1/link/poll", 200, R"({"status":"approved","token":"tok-1"})");
  EXPECT_TRUE(poll_sign_in(s_.conn).value());
  EXPECT_EQ(secret("cloud.token"), "tok-1");
  // An approval without an email member still signs in and stores the empty text as cloud.email.
  EXPECT_EQ(setting("cloud.email"), "");
}

// Only a stored e-mail that differs from the approving one clears the old account's state; none
// stored counts as the same account.
TEST_F(SignInFlow, AnotherAccountClearsTheKeySwitchCacheAndSyncState) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_email;
    bool cleared;
  } cases[] = {
      {"another e-mail", std::string("old@example.com"), true},
      {"the same e-mail", std::string(kEmail), false},
      {"no e-mail stored", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a forgotten state and then removes cloud.email too, since
    // forget_cloud_state keeps it.
    must(forget_cloud_state(s_.conn), "forget");
    must(store::delete_setting(s_.conn, "cloud.email"), "email");
    if (c.stored_email) must(store::set_setting(s_.conn, "cloud.email", *c.stored_email), "email");
    must(store::write_secret(s_.conn, "cloud.key", format_recovery_code(generate_master_key())),
         "key");
    must(store::set_setting(s_.conn, "cloud.enabled", "on"), "enabled");
    must(store::set_setting(s_.conn, "cloud.me", "{}"), "me");
    s_.run("INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts) "
           "VALUES ('i1', 'memory', 'k', 'm1', 'h', 1)");

    ASSERT_TRUE(start_sign_in(s_.conn).ok());
    // link_codes().back() is the code of the link just started.
    cloud_.approve(cloud_.link_codes().back(), kEmail);
    // The account record is fetched afterwards; answer it with a failure so that cloud.me shows
    // whether the old cache was deleted.
    cloud_.fail_next("/v1/me", 500, "down");
    ASSERT_TRUE(poll_sign_in(s_.conn).value()) << c.name;

    EXPECT_EQ(secret("cloud.key").has_value(), !c.cleared) << c.name;
    EXPECT_EQ(setting("cloud.enabled").has_value(), !c.cleared) << c.name;
    EXPECT_EQ(setting("cloud.me").has_value(), !c.cleared) << c.name;
    EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_state"), c.cleared ? 0 : 1) << c.name;
    // Whatever was cleared, the approving e-mail is stored afterwards.
    EXPECT_EQ(setting("cloud.email"), kEmail) << c.name;
    s_.run("DELETE FROM sync_state");
  }
}

TEST_F(SignInFlow, DamagedCacheReadsAsNoAccount) {
  // The empty text, a truncated object, null, and an object missing its required members.
  for (const char* text : {"", "{", "null", R"({"sync":{}})"}) {
    must(store::set_setting(s_.conn, "cloud.me", text), "me");
    EXPECT_EQ(load_cached_account(s_.conn), std::nullopt) << text;
  }
  must(store::set_setting(s_.conn, "cloud.link", "not json"), "link");
  EXPECT_EQ(load_pending_sign_in(s_.conn), std::nullopt);
}

class LeavingTheAccount : public CloudTest {
 protected:
  // Everything a signed-in computer with sync on holds.
  void fill() {
    // Fills every secret and setting that leaving the account may remove, plus one sync_state row.
    sign_in_as(kEmail);
    must(store::write_secret(s_.conn, "cloud.key", format_recovery_code(generate_master_key())),
         "key");
    for (const char* key : {"cloud.me", "cloud.link", "cloud.enabled", "cloud.cursor",
                            "cloud.last_sync", "cloud.last_report", "cloud.last_error"}) {
      must(store::set_setting(s_.conn, key, "x"), key);
    }
    s_.run("INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts) "
           "VALUES ('i1', 'memory', 'k', 'm1', 'h', 1)");
  }
  // Everything from fill() must be gone except cloud.email, and no credential may remain in
  // creds_.
  void expect_forgotten(const std::string& name) {
    EXPECT_EQ(secret("cloud.token"), std::nullopt) << name;
    EXPECT_EQ(secret("cloud.key"), std::nullopt) << name;
    for (const char* key : {"cloud.me", "cloud.link", "cloud.enabled", "cloud.cursor",
                            "cloud.last_sync", "cloud.last_report", "cloud.last_error"}) {
      EXPECT_EQ(setting(key), std::nullopt) << name << ": " << key;
    }
    EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_state"), 0) << name;
    EXPECT_EQ(setting("cloud.email"), kEmail) << name << ": the e-mail outlives the sign-out";
    EXPECT_TRUE(creds_.credentials().empty()) << name;
  }
};

TEST_F(LeavingTheAccount, SignOutTellsTheServiceAndForgets) {
  fill();
  ASSERT_TRUE(sign_out(s_.conn).ok());
  expect_forgotten("online");
  // Signing out online sends exactly one sign-out request.
  EXPECT_EQ(requests("/v1/device/sign-out"), 1u);

  fill();
  // With the line down the sign-out request fails, its answer is ignored and the state is still
  // forgotten.
  line_.set_down(true);
  auto offline = sign_out(s_.conn);
  ASSERT_TRUE(offline.ok()) << offline.error().text();
  expect_forgotten("offline");

  // Without a token nothing is sent.
  line_.set_down(false);
  must(store::set_setting(s_.conn, "cloud.enabled", "on"), "enabled");
  // The previous sign-out removed the token, so no request is sent and the count stays at one.
  ASSERT_TRUE(sign_out(s_.conn).ok());
  EXPECT_EQ(setting("cloud.enabled"), std::nullopt);
  EXPECT_EQ(requests("/v1/device/sign-out"), 1u);
}

TEST_F(LeavingTheAccount, DeleteAccountForgetsOnSuccessAndOnSignedOutOnly) {
  fill();
  ASSERT_TRUE(delete_account(s_.conn).ok());
  expect_forgotten("deleted");

  fill();
  // Answering the delete with "signed_out" fails the call yet forgets the state.
  cloud_.fail_next("/v1/me", 401, R"({"error":"signed_out","message":"gone"})");
  auto signed_out = delete_account(s_.conn);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().text(), "signed_out");
  expect_forgotten("signed out");

  fill();
  // Offline gives "offline" and a 500 gives the service's error text; in both, fill()'s token,
  // key, "x" settings and sync_state row stay.
  for (bool down : {false, true}) {
    line_.set_down(down);
    if (!down) cloud_.fail_next("/v1/me", 500, R"({"error":"boom"})");
    auto failed = delete_account(s_.conn);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), down ? "offline" : "boom");
    EXPECT_TRUE(secret("cloud.token").has_value());
    EXPECT_TRUE(secret("cloud.key").has_value());
    EXPECT_EQ(setting("cloud.enabled"), "x");
    EXPECT_EQ(s_.count("SELECT COUNT(*) FROM sync_state"), 1);
  }
}

TEST_F(LeavingTheAccount, ForgetStopsAtTheFirstFailure) {
  fill();
  // Secret deletes now fail with code 5; the settings are deleted before the secrets and the token
  // before the key, so cloud.enabled is gone while cloud.key remains.
  creds_.fail_removes(5);
  auto failed = forget_cloud_state(s_.conn);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "credential manager: delete failed (5)");
  EXPECT_EQ(setting("cloud.enabled"), std::nullopt) << "the settings went first";
  creds_.fail_removes(std::nullopt);
  EXPECT_TRUE(secret("cloud.key").has_value()) << "the key comes after the token";
}

}  // namespace
}  // namespace cairn::cloud
