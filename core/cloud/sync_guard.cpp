#include "core/cloud/sync_guard.h"

#include "core/cloud/apply.h"
#include "core/cloud/client.h"
#include "core/cloud/keys.h"
#include "core/cloud/push.h"
#include "core/cloud/sync_run.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "core/util/json_writer.h"

namespace cairn::cloud {
namespace {

std::optional<std::string> code_of(const CoreError& error) {
  if (const ApiError* api = error.payload<ApiError>()) return api->code;
  return std::nullopt;
}

// The stored key, parsed; none when no key is stored.
Result<std::optional<MasterKey>> read_stored_key(store::DbConnection& conn) {
  CAIRN_TRY(std::optional<std::string> text, store::read_secret(conn, "cloud.key"));
  if (!text) return std::optional<MasterKey>();
  CAIRN_TRY(MasterKey key, parse_recovery_code(*text));
  return std::optional<MasterKey>(key);
}

// Whether the stored key may be dropped for a failure that the run with `used` met: not when
// another key has been stored since (a reset or another enable), which is not the run's to delete.
Result<bool> stored_key_is_still(store::DbConnection& conn, const MasterKey& used) {
  CAIRN_TRY(std::optional<std::string> text, store::read_secret(conn, "cloud.key"));
  if (!text) return true;
  auto stored = parse_recovery_code(*text);
  return !stored.ok() || *stored == used;
}

// The same for the token and a "signed_out" answer: a fresh sign-in stored since is not signed out.
bool stored_token_is_still(store::DbConnection& conn, const std::optional<std::string>& used) {
  auto token = store::read_secret(conn, "cloud.token");
  if (!token.ok() || !*token) return true;
  return *token == used;
}

// Steps 2 to 5 of turning sync on, for the account record just fetched: choose the key, register a
// new key's identifier, store the key and switch sync on. Requires: the caller holds SYNC_LOCK.
Status settle_key_locked(store::DbConnection& conn, const std::optional<std::string>& code,
                         const Me& account) {
  CAIRN_TRY(std::optional<MasterKey> stored, read_stored_key(conn));

  MasterKey key;
  bool register_key = false;
  if (!account.sync.key_id) {
    if (code) {
      CAIRN_TRY(key, parse_recovery_code(*code));
    } else if (stored) {
      key = *stored;
    } else {
      key = generate_master_key();
    }
    register_key = true;
  } else if (code) {
    CAIRN_TRY(key, parse_recovery_code(*code));
    if (derive_key_id(key) != *account.sync.key_id) return CoreError("wrong_key");
  } else if (stored && derive_key_id(*stored) == *account.sync.key_id) {
    key = *stored;
  } else {
    return CoreError("key_needed");
  }
  std::string key_id = derive_key_id(key);

  if (register_key) {
    CAIRN_TRY(CloudClient client, make_cloud_client(conn));
    CAIRN_TRY(Json ignored,
              send_cloud_request(client, Method::kPost, "/v1/me/key", Json{{"key_id", key_id}}));
    CAIRN_CHECK(reset_local_sync_state(conn));
  }

  // What the engine recorded belongs to the key it ran with: another key starts from nothing.
  CAIRN_TRY(std::optional<MasterKey> before, read_stored_key(conn));
  if (!before || derive_key_id(*before) != key_id) CAIRN_CHECK(reset_local_sync_state(conn));

  CAIRN_CHECK(store::write_secret(conn, "cloud.key", format_recovery_code(key)));
  CAIRN_CHECK(store::set_setting(conn, "cloud.enabled", "on"));
  return {};
}

void write_report(util::JsonWriter& w, const Report& r) {
  w.begin_object();
  w.field("pulled", r.pulled);
  w.field("pushed", r.pushed);
  w.field("conflicts", r.conflicts);
  w.field("kept_local", r.kept_local);
  w.field("errors", r.errors);
  if (r.last_problem) w.field("last_problem", *r.last_problem);
  w.field("at", r.at);
  w.end_object();
}

}  // namespace

std::optional<Report> read_report(std::string_view text) {
  auto value = parse_strict(text);
  if (!value.ok()) return std::nullopt;
  RecordReader r(*value, "struct Report");
  auto read = [&]() -> Result<Report> {
    CAIRN_CHECK(r.expect_object());
    Report report;
    CAIRN_TRY(report.pulled, r.u64("pulled"));
    CAIRN_TRY(report.pushed, r.u64("pushed"));
    CAIRN_TRY(report.conflicts, r.u64("conflicts"));
    CAIRN_TRY(report.kept_local, r.u64("kept_local"));
    CAIRN_TRY(report.errors, r.u64("errors"));
    CAIRN_TRY(report.last_problem, r.opt_text("last_problem"));
    CAIRN_TRY(report.at, r.text("at"));
    return report;
  }();
  if (!read.ok()) return std::nullopt;
  return *read;
}

std::string cloud_status_to_json(const CloudStatus& s) {
  util::JsonWriter w;
  w.begin_object();
  w.field("server", s.server);
  w.field("signed_in", s.signed_in);
  w.field("email", s.email);
  w.key("usage");
  if (s.usage) {
    w.begin_object().field("items", s.usage->items).field("bytes", s.usage->bytes).end_object();
  } else {
    w.null();
  }
  w.key("limits");
  if (s.limits) {
    w.begin_object()
        .field("items", s.limits->items)
        .field("bytes", s.limits->bytes)
        .field("devices", s.limits->devices)
        .end_object();
  } else {
    w.null();
  }
  w.field("account_has_key", s.account_has_key);
  w.field("enabled", s.enabled);
  w.field("has_key", s.has_key);
  w.field("syncing", s.syncing);
  w.field("last_sync_at", s.last_sync_at);
  w.key("last_report");
  if (s.last_report) {
    write_report(w, *s.last_report);
  } else {
    w.null();
  }
  w.field("last_error", s.last_error);
  w.field("pending", s.pending);
  w.key("sign_in");
  if (s.sign_in) {
    w.begin_object().field("code", s.sign_in->code).field("url", s.sign_in->url).end_object();
  } else {
    w.null();
  }
  w.field("offline", s.offline);
  w.end_object();
  return w.take();
}

Result<CloudStatus> enable_sync(store::DbConnection& conn, const std::optional<std::string>& code) {
  CAIRN_TRY(Me account, fetch_account(conn));
  {
    std::lock_guard lock(SYNC_LOCK);
    CAIRN_CHECK(settle_key_locked(conn, code, account));
    // A failed run records its code itself; the status shows it.
    (void)sync_with_cloud_locked(conn);
  }
  return read_cloud_status(conn, false);
}

Result<Report> sync_with_cloud(store::DbConnection& conn) {
  std::lock_guard lock(SYNC_LOCK);
  return sync_with_cloud_locked(conn);
}

Result<Report> sync_with_cloud_locked(store::DbConnection& conn) {
  auto token = store::read_secret(conn, "cloud.token");
  if (!token.ok() || !*token) return CoreError("signed_out");
  CAIRN_TRY(std::optional<std::string> key_text, store::read_secret(conn, "cloud.key"));
  if (!key_text) return CoreError("key_needed");
  CAIRN_TRY(MasterKey key, parse_recovery_code(*key_text));
  CAIRN_TRY(CloudClient client, make_cloud_client(conn));

  auto run = run_sync(conn, key, client);
  if (run.ok()) return run;

  CoreError failure = std::move(run).error();
  std::string code = code_of(failure).value_or("sync_failed");
  CAIRN_CHECK(store::set_setting(conn, "cloud.last_error", code));
  if (code == "signed_out") {
    if (stored_token_is_still(conn, client.token)) CAIRN_CHECK(forget_session(conn));
  } else if (code == "no_key" || code == "key_changed") {
    CAIRN_TRY(bool ours, stored_key_is_still(conn, key));
    if (ours) {
      CAIRN_CHECK(store::set_setting(conn, "cloud.enabled", "off"));
      CAIRN_CHECK(delete_secret(conn, "cloud.key"));
      CAIRN_CHECK(reset_local_sync_state(conn));
      CAIRN_CHECK(store::set_setting(conn, "cloud.last_error", code));
    }
  }
  return failure;
}

Result<CloudStatus> read_cloud_status(store::DbConnection& conn, bool refresh) {
  CloudStatus status;

  auto token = store::read_secret(conn, "cloud.token");
  bool has_token = token.ok() && *token;
  std::optional<Me> account;
  bool signed_out_now = false;
  if (has_token && refresh) {
    auto fetched = fetch_account(conn);
    if (fetched.ok()) {
      account = std::move(fetched).value();
    } else {
      if (code_of(fetched.error()) == "signed_out") {
        CAIRN_CHECK(forget_session(conn));
        signed_out_now = true;
      }
      account = load_cached_account(conn);
      status.offline = true;
    }
  } else if (has_token) {
    account = load_cached_account(conn);
  }

  if (!signed_out_now) {
    auto again = store::read_secret(conn, "cloud.token");
    status.signed_in = again.ok() && *again;
  }

  // A key that does not parse is reported, not failed on: the page must still draw the reset.
  CAIRN_TRY(std::optional<std::string> key_text, store::read_secret(conn, "cloud.key"));
  std::optional<MasterKey> key;
  bool invalid_key = false;
  if (key_text) {
    auto parsed = parse_recovery_code(*key_text);
    if (parsed.ok()) {
      key = *parsed;
    } else {
      invalid_key = true;
    }
  }
  status.has_key = key.has_value();

  // count_push_items gives the length of the push list without encrypting every item: this runs on
  // every status the page polls.
  if (status.signed_in && key) {
    CAIRN_TRY(size_t pending, count_push_items(conn, *key));
    status.pending = pending;
  }

  status.server = resolve_cloud_base_url(conn);
  if (status.signed_in) {
    auto email = store::get_setting(conn, "cloud.email");
    if (email.ok()) status.email = *email;
  }
  if (account) {
    status.usage = Usage{account->sync.items, account->sync.bytes};
    status.limits = account->limits;
    status.account_has_key = account->sync.key_id.has_value();
  }
  if (status.signed_in) {
    auto enabled = store::get_setting(conn, "cloud.enabled");
    status.enabled = enabled.ok() && *enabled == "on";
  }

  std::unique_lock lock(SYNC_LOCK, std::try_to_lock);
  status.syncing = !lock.owns_lock();

  CAIRN_TRY(status.last_sync_at, store::get_setting(conn, "cloud.last_sync"));
  CAIRN_TRY(std::optional<std::string> report, store::get_setting(conn, "cloud.last_report"));
  if (report) status.last_report = read_report(*report);
  CAIRN_TRY(status.last_error, store::get_setting(conn, "cloud.last_error"));
  if (invalid_key) status.last_error = "invalid_key";

  if (!status.signed_in) {
    if (auto pending = load_pending_sign_in(conn)) status.sign_in = to_public_sign_in(*pending);
  }
  return status;
}

Result<CloudStatus> reset_cloud_sync(store::DbConnection& conn) {
  CAIRN_TRY(CloudClient client, make_cloud_client(conn));
  CAIRN_TRY(Json ignored, send_cloud_request(client, Method::kPost, "/v1/sync/reset"));
  {
    // A run still going on with the old key finishes first, and none starts until the new key is
    // stored: a run failing on the erased copy must not delete the key stored here.
    std::lock_guard lock(SYNC_LOCK);
    CAIRN_CHECK(reset_local_sync_state(conn));
    CAIRN_CHECK(delete_secret(conn, "cloud.key"));
    CAIRN_TRY(Me account, fetch_account(conn));
    CAIRN_CHECK(settle_key_locked(conn, std::nullopt, account));
    (void)sync_with_cloud_locked(conn);
  }
  return read_cloud_status(conn, false);
}

}  // namespace cairn::cloud
