/*
 * Keeps this device's cloud account in the settings store. It starts a device sign-in, polls until
 * the service approves it, stores the token as a secret and caches the account record, then clears
 * that state on sign-out or account deletion. start_sign_in stores the pending link under
 * "cloud.link" with an absolute expiry. poll_sign_in reads that link back through
 * load_pending_sign_in and, on approval, writes the token and email, drops the link and refreshes
 * "cloud.me" through fetch_account. Records written with JsonWriter use the same keys their
 * readers expect, so cached text parses back into the same record.
 */
#include "core/cloud/account.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <limits>

#include "core/cloud/apply.h"
#include "core/cloud/client.h"
#include "core/store/settings.h"
#include "core/util/clock.h"
#include "core/util/json_writer.h"
#include "core/util/text.h"

namespace cairn::cloud {
namespace {

// An unset variable gives nullopt, but a set empty one gives "". device_name then stops looking
// further and falls back to "PC" after trimming.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The buffer is zero-filled and one byte short is passed, so the last byte stays zero and the
  // string is terminated even if the name is cut short.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

// A client for the calls made before this device has a token.
CloudClient anonymous_client(store::DbConnection& conn) {
  // No token: used for the link start and poll calls made before this device has signed in.
  return CloudClient{resolve_cloud_base_url(conn), std::nullopt, build_cloud_agent()};
}

// False for errors that carry no ApiError payload, so such failures never match a service code.
bool has_code(const CoreError& error, std::string_view code) {
  const ApiError* api = error.payload<ApiError>();
  return api && api->code == code;
}

// now + seconds, saturated: the service's number must not overflow the sum.
int64_t expiry_from(int64_t now_ms, int64_t expires_in) {
  int64_t ms = 0;
  int64_t at = 0;
  // Example: expires_in 600 and now 1,700,000,000,000 give ms 600,000 and at 1,700,000,600,000. On
  // overflow a negative count saturates to the minimum, which load_pending_sign_in then sees as
  // already expired.
  if (__builtin_mul_overflow(expires_in, int64_t{1000}, &ms) ||
      __builtin_add_overflow(now_ms, ms, &at)) {
    return expires_in < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return at;
}

Result<MeSync> read_me_sync(const Json& value) {
  RecordReader r(value, "struct MeSync");
  MeSync sync;
  CAIRN_TRY(sync.key_id, r.opt_text("key_id"));
  CAIRN_TRY(sync.items, r.u64("items"));
  CAIRN_TRY(sync.bytes, r.u64("bytes"));
  return sync;
}

Result<Limits> read_limits(const Json& value) {
  RecordReader r(value, "struct Limits");
  Limits limits;
  CAIRN_TRY(limits.items, r.u64("items"));
  CAIRN_TRY(limits.bytes, r.u64("bytes"));
  CAIRN_TRY(limits.devices, r.u64("devices"));
  return limits;
}

}  // namespace

// ---- records ----

Result<Start> read_start(const Json& value) {
  RecordReader r(value, "struct Start");
  CAIRN_CHECK(r.expect_object());
  Start start;
  CAIRN_TRY(start.code, r.text("code"));
  CAIRN_TRY(start.url, r.text("url"));
  CAIRN_TRY(start.link_id, r.text("link_id"));
  CAIRN_TRY(start.secret, r.text("secret"));
  CAIRN_TRY(start.expires_in, r.i64("expires_in"));
  return start;
}

Result<Me> read_me(const Json& value) {
  RecordReader r(value, "struct Me");
  CAIRN_CHECK(r.expect_object());
  Me me;
  CAIRN_TRY(me.email, r.opt_text("email"));
  CAIRN_TRY(const Json* sync, r.object("sync"));
  CAIRN_TRY(me.sync, read_me_sync(*sync));
  CAIRN_TRY(const Json* limits, r.object("limits"));
  CAIRN_TRY(me.limits, read_limits(*limits));
  return me;
}

// Parses stored text rather than taking parsed JSON, because its input is the "cloud.link" setting
// written by sign_in_to_json.
Result<SignIn> read_sign_in(std::string_view text) {
  CAIRN_TRY(Json value, parse_strict(text));
  RecordReader r(value, "struct SignIn");
  CAIRN_CHECK(r.expect_object());
  SignIn s;
  CAIRN_TRY(s.code, r.text("code"));
  CAIRN_TRY(s.url, r.text("url"));
  CAIRN_TRY(s.link_id, r.text("link_id"));
  CAIRN_TRY(s.secret, r.text("secret"));
  CAIRN_TRY(s.expires_at, r.i64("expires_at"));
  return s;
}

std::string me_to_json(const Me& me) {
  util::JsonWriter w;
  w.begin_object();
  w.field("email", me.email);
  w.key("sync").begin_object();
  w.field("key_id", me.sync.key_id);
  w.field("items", me.sync.items);
  w.field("bytes", me.sync.bytes);
  w.end_object();
  w.key("limits").begin_object();
  w.field("items", me.limits.items);
  w.field("bytes", me.limits.bytes);
  w.field("devices", me.limits.devices);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string sign_in_to_json(const SignIn& s) {
  util::JsonWriter w;
  w.begin_object();
  w.field("code", s.code);
  w.field("url", s.url);
  w.field("link_id", s.link_id);
  w.field("secret", s.secret);
  w.field("expires_at", s.expires_at);
  w.end_object();
  return w.take();
}

// Only code and url: link_id and secret stay out of this record.
std::string public_sign_in_to_json(const PublicSignIn& s) {
  util::JsonWriter w;
  w.begin_object();
  w.field("code", s.code);
  w.field("url", s.url);
  w.end_object();
  return w.take();
}

// ---- helpers ----

bool text_differs(const std::optional<std::string>& stored, std::string_view text) {
  // With nothing stored, any text counts as different.
  return !stored || *stored != text;
}

Status delete_two_settings(store::DbConnection& conn, std::string_view key1,
                           std::string_view key2) {
  // One statement removes both rows; keys that are absent simply match nothing.
  CAIRN_CHECK(conn.execute("DELETE FROM settings WHERE key IN (?1, ?2)", key1, key2));
  return {};
}

PublicSignIn to_public_sign_in(const SignIn& sign_in) { return {sign_in.code, sign_in.url}; }

std::string device_name(const std::function<std::optional<std::string>(const char*)>& getenv,
                        const std::function<std::optional<std::string>()>& hostname) {
  std::optional<std::string> chosen = getenv("COMPUTERNAME");
  if (!chosen) chosen = getenv("HOSTNAME");
  // Most Linux desktops export neither variable; the host name then names the device rather than
  // every computer of an account showing up as "PC".
  if (!chosen) chosen = hostname();
  // A set but blank COMPUTERNAME or HOSTNAME trims to empty and yields "PC" without consulting the
  // host name.
  std::string name = chosen ? std::string(util::trim(*chosen)) : std::string();
  return name.empty() ? "PC" : name;
}

std::string device_name() { return device_name(env, host_name); }

// ---- the account ----

Result<Me> fetch_account(store::DbConnection& conn) {
  CAIRN_TRY(CloudClient client, make_cloud_client(conn));
  CAIRN_TRY(Json answer, send_cloud_request(client, Method::kGet, "/v1/me"));
  CAIRN_TRY(Me me, read_me(answer));
  CAIRN_CHECK(store::set_setting(conn, "cloud.me", me_to_json(me)));
  // The email is only updated when the service sends one, so a null email keeps the previous
  // value.
  if (me.email) CAIRN_CHECK(store::set_setting(conn, "cloud.email", *me.email));
  return me;
}

std::optional<Me> load_cached_account(store::DbConnection& conn) {
  auto stored = store::get_setting(conn, "cloud.me");
  // A read failure, a missing row, bad JSON and a bad record all give nullopt, so callers see no
  // cached account rather than an error.
  if (!stored.ok() || !*stored) return std::nullopt;
  auto value = parse_strict(**stored);
  if (!value.ok()) return std::nullopt;
  auto me = read_me(*value);
  if (!me.ok()) return std::nullopt;
  return *me;
}

// ---- the sign-in ----

Result<SignIn> start_sign_in(store::DbConnection& conn) {
  Json body = {{"device_name", device_name()}};
  CAIRN_TRY(Json answer,
            send_cloud_request(anonymous_client(conn), Method::kPost, "/v1/link/start", body));
  CAIRN_TRY(Start start, read_start(answer));
  // The relative expires_in in seconds becomes an absolute millisecond time, so a later poll can
  // check the link without knowing when it started.
  SignIn sign_in{std::move(start.code), std::move(start.url), std::move(start.link_id),
                 std::move(start.secret), expiry_from(now_millis(), start.expires_in)};
  CAIRN_CHECK(store::set_setting(conn, "cloud.link", sign_in_to_json(sign_in)));
  return sign_in;
}

std::optional<SignIn> load_pending_sign_in(store::DbConnection& conn) {
  auto stored = store::get_setting(conn, "cloud.link");
  if (!stored.ok() || !*stored) return std::nullopt;
  auto sign_in = read_sign_in(**stored);
  if (!sign_in.ok()) return std::nullopt;
  // An expiry equal to now already counts as expired.
  if (sign_in->expires_at <= now_millis()) return std::nullopt;
  return *sign_in;
}

Result<bool> poll_sign_in(store::DbConnection& conn) {
  auto token = store::read_secret(conn, "cloud.token");
  // Once a token is stored, further polls return true without calling the service.
  if (token.ok() && *token) return true;

  std::optional<SignIn> pending = load_pending_sign_in(conn);
  if (!pending) return CoreError("sign_in_expired");

  Json body = {{"link_id", pending->link_id}, {"secret", pending->secret}};
  auto answer = send_cloud_request(anonymous_client(conn), Method::kPost, "/v1/link/poll", body);
  if (!answer.ok()) {
    // The service's link_expired is reported like a locally expired link, after the stored link is
    // overwritten.
    if (has_code(answer.error(), "link_expired")) {
      CAIRN_CHECK(store::set_setting(conn, "cloud.link", ""));
      return CoreError("sign_in_expired");
    }
    return std::move(answer).error();
  }
  const Json& reply = *answer;
  if (!reply.is_object()) return false;
  auto status = reply.find("status");
  // A non-object reply or any status other than "approved" means keep polling.
  if (status == reply.end() || !status->is_string() || *status != "approved") return false;

  auto token_member = reply.find("token");
  if (token_member == reply.end() || !token_member->is_string()) return CoreError("no token");
  std::string new_token = token_member->get<std::string>();
  auto email_member = reply.find("email");
  // A missing or non-string email becomes the empty string.
  std::string email = email_member != reply.end() && email_member->is_string()
                          ? email_member->get<std::string>()
                          : std::string();

  CAIRN_TRY(std::optional<std::string> stored, store::get_setting(conn, "cloud.email"));
  // Only when an email was already stored and the new one differs; a first sign-in keeps local
  // state. A stored email followed by an approval with no email also resets.
  if (stored && text_differs(stored, email)) {
    // Another account signs in on this computer: the previous account's key and cloud copy are no
    // business of the new one.
    CAIRN_CHECK(reset_local_sync_state(conn));
    CAIRN_CHECK(delete_two_settings(conn, "cloud.enabled", "cloud.me"));
    CAIRN_CHECK(delete_secret(conn, "cloud.key"));
  }
  // The token is written before the link is deleted, so a failure between them leaves a token that
  // the early return at the top still reports as signed in.
  CAIRN_CHECK(store::write_secret(conn, "cloud.token", new_token));
  CAIRN_CHECK(store::set_setting(conn, "cloud.email", email));
  CAIRN_CHECK(store::delete_setting(conn, "cloud.link"));
  (void)fetch_account(conn);
  return true;
}

// ---- leaving the account ----

Status forget_cloud_state(store::DbConnection& conn) {
  // Unlike forget_session, this also resets local sync state and deletes cloud.key; both keep
  // cloud.email, which a later poll_sign_in compares against.
  CAIRN_CHECK(reset_local_sync_state(conn));
  for (const char* key : {"cloud.me", "cloud.link", "cloud.enabled"}) {
    CAIRN_CHECK(store::delete_setting(conn, key));
  }
  CAIRN_CHECK(delete_secret(conn, "cloud.token"));
  CAIRN_CHECK(delete_secret(conn, "cloud.key"));
  return {};
}

Status forget_session(store::DbConnection& conn) {
  // Keeps the sync key and local sync state, and also clears cloud.last_error.
  for (const char* key : {"cloud.me", "cloud.link", "cloud.enabled", "cloud.last_error"}) {
    CAIRN_CHECK(store::delete_setting(conn, key));
  }
  return delete_secret(conn, "cloud.token");
}

Status sign_out(store::DbConnection& conn) {
  auto token = store::read_secret(conn, "cloud.token");
  // Without a token there is nothing to tell the service, so only local state is dropped.
  if (!token.ok() || !*token) return forget_cloud_state(conn);
  CAIRN_TRY(CloudClient client, make_cloud_client(conn));
  // The service may be unreachable or may have dropped the token already; either way this device
  // is signed out once it forgets.
  (void)send_cloud_request(client, Method::kPost, "/v1/device/sign-out");
  return forget_cloud_state(conn);
}

Status delete_account(store::DbConnection& conn) {
  CAIRN_TRY(CloudClient client, make_cloud_client(conn));
  auto deleted = send_cloud_request(client, Method::kDelete, "/v1/me");
  if (deleted.ok()) return forget_cloud_state(conn);
  // A signed_out reply also forgets local state, yet the error is still returned; other errors
  // leave all state in place.
  if (has_code(deleted.error(), "signed_out")) {
    CAIRN_CHECK(forget_cloud_state(conn));
  }
  return std::move(deleted).error();
}

}  // namespace cairn::cloud
