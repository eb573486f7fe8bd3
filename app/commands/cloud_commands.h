// The page's ten cloud commands: status, the device-link sign-in and its poll, sign-out, turning
// sync on and off, a sync on demand, the recovery code, the reset of a lost key and the deletion of
// the account.
//
// Each command reads its arguments, then runs its work (named after it with "_blocking") on the
// blocking pool with a connection of its own opened in the data folder (run_blocking). None of them
// touches `Cairn`, so a slow or unreachable service never holds up the other commands. A sync on
// demand, turning sync on and the reset wait for SYNC_LOCK inside the cloud code while a run is
// going on; the status only tries it. Failures of the service reach the page as their bare code
// ("offline", "wrong_key", ...), local failures with their chained messages.
#pragma once

#include <optional>
#include <string>

#include "app/commands/command_table.h"
#include "app/integration/browser_opener.h"
#include "core/cloud/account.h"
#include "core/cloud/records.h"
#include "core/cloud/sync_guard.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::commands {

Result<cloud::CloudStatus> cloud_status_blocking(store::DbConnection& conn, bool refresh);

// Starts a sign-in (stored in cloud.link) and opens its address with `open`. When the browser
// cannot be opened the answer is that failure, and the pending sign-in stays stored: the status
// shows its code and polling still works.
Result<cloud::PublicSignIn> cloud_sign_in_blocking(store::DbConnection& conn,
                                                   const integration::UrlOpener& open);

Result<bool> cloud_sign_in_poll_blocking(store::DbConnection& conn);
Status cloud_sign_out_blocking(store::DbConnection& conn);
Result<cloud::CloudStatus> cloud_enable_blocking(store::DbConnection& conn,
                                                 const std::optional<std::string>& code);

// Sets cloud.enabled to "off" and nothing else: the key, the token and the sync state stay, and the
// service is not asked.
Status cloud_disable_blocking(store::DbConnection& conn);

Result<cloud::Report> cloud_sync_now_blocking(store::DbConnection& conn);

// The stored key in its canonical recovery-code form; "no_key" when none is stored.
Result<std::string> cloud_recovery_code_blocking(store::DbConnection& conn);

Result<cloud::CloudStatus> cloud_reset_blocking(store::DbConnection& conn);
Status cloud_delete_account_blocking(store::DbConnection& conn);

void add_cloud_commands(CommandTable& table);

}  // namespace cairn::commands
