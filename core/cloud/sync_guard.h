// Between the cloud commands (and the auto-sync worker) and the sync engine: turning sync on with
// the right key, one guarded sync run that reacts to the failures that mean the device lost its
// account or its key, the reset that starts the cloud copy again under a new key, and the status the
// page shows.
//
// SYNC_LOCK serialises everything that uses or replaces the sync key: every run, the key steps of
// enable_sync and the local steps of reset_cloud_sync. Holding it across a key change closes a race
// in which a run that failed on the old key deleted the key a reset had just stored; a run's failure
// handler also deletes the stored key only while it still is the key the run used. read_cloud_status
// only tries the lock, to report that a run is going on. std::mutex is not recursive: a thread that
// holds SYNC_LOCK calls only the *_locked variants.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/cloud/account.h"
#include "core/cloud/records.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

// The process-wide lock around one sync run and around any change of the stored sync key.
inline std::mutex SYNC_LOCK;

struct Usage {
  uint64_t items = 0;
  uint64_t bytes = 0;
  bool operator==(const Usage&) const = default;
};

// Everything the page shows of the cloud.
struct CloudStatus {
  std::string server;
  bool signed_in = false;
  std::optional<std::string> email;      // only when signed in
  std::optional<Usage> usage;            // none without an account record
  std::optional<Limits> limits;          // none without an account record
  std::optional<bool> account_has_key;   // none without an account record
  bool enabled = false;                  // signed in and cloud.enabled is "on"
  bool has_key = false;                  // a key that parses is stored
  bool syncing = false;                  // a run holds SYNC_LOCK right now
  std::optional<std::string> last_sync_at;
  std::optional<Report> last_report;
  std::optional<std::string> last_error;
  std::optional<uint64_t> pending;       // only when signed in with a key
  std::optional<PublicSignIn> sign_in;   // only when signed out
  bool offline = false;                  // a refresh was asked for and fetching the account failed
};

// Compact JSON with the keys in this order: server, signed_in, email, usage {items, bytes},
// limits {items, bytes, devices}, account_has_key, enabled, has_key, syncing, last_sync_at,
// last_report {pulled, pushed, conflicts, kept_local, errors, last_problem (left out when none), at},
// last_error, pending, sign_in {code, url}, offline. Absent values are null.
std::string cloud_status_to_json(const CloudStatus& status);
// The stored text of a Report (cloud.last_report) read back; none when it does not read.
std::optional<Report> read_report(std::string_view text);

// Turns sync on: settles the key (the account's, typed in as `code` or already stored; a new one for
// an account without a key, whose identifier is registered), stores it, switches cloud.enabled "on",
// runs one sync (its failure is recorded by the run, not answered) and answers the status. Fails
// "wrong_key" for a code of another key than the account's, "key_needed" when the account has a key
// this computer lacks, and "invalid_key" for a code or a stored key that does not parse. Nothing but
// the account cache changes before the key is settled. Requires: the caller does not hold SYNC_LOCK.
Result<CloudStatus> enable_sync(store::DbConnection& conn, const std::optional<std::string>& code);

// One sync run under SYNC_LOCK (waiting for it). No token fails "signed_out", no key "key_needed",
// neither recorded. A failed run records its code in cloud.last_error ("sync_failed" for a failure
// without a service code); "signed_out" forgets the session (forget_session: the key and the sync
// state stay), "no_key" and "key_changed" switch
// sync off, delete the key and reset the local sync state. Requires: the caller does not hold
// SYNC_LOCK.
Result<Report> sync_with_cloud(store::DbConnection& conn);
// The same run for a caller that already holds SYNC_LOCK.
Result<Report> sync_with_cloud_locked(store::DbConnection& conn);

// The status; refresh asks the service for the account once (GET /v1/me), falling back to the
// cached record with offline true when that fails; a "signed_out" answer forgets the session, not
// the key. A stored key that does not parse reads as
// has_key false with last_error "invalid_key", so the page can still offer the reset. Never waits
// for SYNC_LOCK. Requires: the caller does not hold SYNC_LOCK.
Result<CloudStatus> read_cloud_status(store::DbConnection& conn, bool refresh);

// The user lost the key: erases the cloud copy (POST /v1/sync/reset; a failure changes nothing
// here), then under SYNC_LOCK resets the local sync state, deletes the stored key and turns sync on
// with a new key as enable_sync does; answers the status. The work of the command cloud_reset.
// Requires: the caller does not hold SYNC_LOCK.
Result<CloudStatus> reset_cloud_sync(store::DbConnection& conn);

}  // namespace cairn::cloud
