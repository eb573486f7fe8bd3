// The account side of the cloud: the device-link sign-in, the account record with its cached copy,
// and the ways a computer leaves its account (signing out, deleting the account) that end with
// forgetting the local cloud state.
//
// A sign-in is a link the service hands out: the page shows its short code, the browser opens its
// address, and polling the link answers a bearer token once the user approved it there. The pending
// link waits in the setting cloud.link; the token goes to the secret store as cloud.token.
//
// Every operation runs on its caller's thread and connection, makes its own client for the service
// (so the base address and the token are read anew each time) and takes no lock: the settings and
// secrets it touches are single rows. Time comes from current_clock(), secrets through the secret
// store (core/store/secrets.h), the transport through the cloud client (core/cloud/client.h); tests
// replace each with its scoped stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/strict_json.h"
#include "core/store/db.h"
#include "core/store/secrets.h"
#include "core/util/error.h"

namespace cairn::cloud {

// The answer of POST /v1/link/start; every field required.
struct Start {
  std::string code;
  std::string url;
  std::string link_id;
  std::string secret;
  int64_t expires_in = 0;  // seconds
};

// A pending sign-in, stored compact in cloud.link in this field order.
struct SignIn {
  std::string code;
  std::string url;
  std::string link_id;
  std::string secret;
  int64_t expires_at = 0;  // Unix milliseconds
  bool operator==(const SignIn&) const = default;
};

// What the page may see of a pending sign-in: link_id and secret never leave the program.
struct PublicSignIn {
  std::string code;
  std::string url;
  bool operator==(const PublicSignIn&) const = default;
};

// What the account stores. key_id is none until a sync key was registered.
struct MeSync {
  std::optional<std::string> key_id;
  uint64_t items = 0;
  uint64_t bytes = 0;
  bool operator==(const MeSync&) const = default;
};

// What the account may store.
struct Limits {
  uint64_t items = 0;
  uint64_t bytes = 0;
  uint64_t devices = 0;
  bool operator==(const Limits&) const = default;
};

// The account record of GET /v1/me, cached compact in cloud.me.
struct Me {
  std::optional<std::string> email;
  MeSync sync;
  Limits limits;
  bool operator==(const Me&) const = default;
};

// ---- records ----

// Readers ignore unknown members; a missing required member or a mistyped one is a plain error.
Result<Start> read_start(const Json& value);
Result<Me> read_me(const Json& value);
Result<SignIn> read_sign_in(std::string_view text);
// Compact JSON in field order; an absent email or key_id written as null.
std::string me_to_json(const Me& me);
std::string sign_in_to_json(const SignIn& sign_in);
// {"code", "url"}.
std::string public_sign_in_to_json(const PublicSignIn& sign_in);

// ---- helpers ----

// True when the stored text is absent or differs from the text.
bool text_differs(const std::optional<std::string>& stored, std::string_view text);
// "DELETE FROM settings WHERE key IN (?1, ?2)".
Status delete_two_settings(store::DbConnection& conn, std::string_view key1,
                           std::string_view key2);
// Keeps code and url.
PublicSignIn to_public_sign_in(const SignIn& sign_in);

// The device name sent at sign-in: COMPUTERNAME when set, else HOSTNAME when set, trimmed, "PC" when
// that is blank; with neither set, the host name (gethostname) when not blank, else "PC".
std::string device_name();
// The same rule over a lookup of the environment and of the host name, for tests.
std::string device_name(const std::function<std::optional<std::string>(const char*)>& getenv,
                        const std::function<std::optional<std::string>()>& hostname);

// The secret store's delete, used by the cloud code under the cloud's own name.
using store::delete_secret;

// ---- the account ----

// GET /v1/me with the stored token; caches the record in cloud.me and its e-mail in cloud.email.
Result<Me> fetch_account(store::DbConnection& conn);
// The record cached in cloud.me; none when absent, unreadable or on a failing read. Never fails.
std::optional<Me> load_cached_account(store::DbConnection& conn);

// ---- the sign-in ----

// Asks the service for a link under this device's name and stores it in cloud.link (replacing any
// pending one), expiring expires_in seconds from now.
Result<SignIn> start_sign_in(store::DbConnection& conn);
// The stored link while it has not expired (it expires at the very millisecond of expires_at);
// none when absent, unreadable or expired. Never fails.
std::optional<SignIn> load_pending_sign_in(store::DbConnection& conn);

// One poll of the pending link: true once signed in (at once when a token is stored), false while
// the link waits for approval. No pending link, or the service's "link_expired" (which empties
// cloud.link), fails with "sign_in_expired"; an approval without a token fails with "no token". An
// approval for another e-mail than the one last signed in first forgets that account's key, switch,
// cached record and sync state. The work of the command cloud_sign_in_poll.
Result<bool> poll_sign_in(store::DbConnection& conn);

// ---- leaving the account ----

// Forgets this computer's cloud state, stopping at the first failure: the local sync state, the
// settings cloud.me, cloud.link and cloud.enabled, then the secrets cloud.token and cloud.key.
// cloud.email stays, so the next sign-in can tell whether another account signs in.
Status forget_cloud_state(store::DbConnection& conn);

// Forgets this device's session after the service answered "signed_out" (the token is no longer
// valid): the settings cloud.me, cloud.link, cloud.enabled and cloud.last_error, then the secret
// cloud.token. The key and the sync state stay: one such answer, faulty or hostile, must not cost
// a user without their recovery code the cloud copy. They go when the user signs out, deletes the
// account or another account signs in.
Status forget_session(store::DbConnection& conn);

// Tells the service this device signs out (when a token is stored; its answer is ignored, so it
// works offline) and forgets the cloud state. The work of the command cloud_sign_out.
Status sign_out(store::DbConnection& conn);

// DELETE /v1/me; on success forgets the cloud state. The service's "signed_out" also forgets and is
// still the answer; any other failure changes nothing here. The work of cloud_delete_account.
Status delete_account(store::DbConnection& conn);

}  // namespace cairn::cloud
