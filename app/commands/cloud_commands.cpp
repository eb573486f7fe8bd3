/*
 * Registers the ten cloud commands. Each handler reads its arguments on the calling thread, then
 * gives a work function to on_own_connection. That helper runs the work through run_blocking with
 * a connection opened in the data folder and turns the work's value into the answer text. The
 * *_blocking functions forward into core/cloud and core/store and can be called with any
 * connection. Work that yields only a Status is wrapped by as_unit so that it still has a value,
 * and null_answer writes that value as JSON null.
 */
#include "app/commands/cloud_commands.h"

#include "app/commands/runtime.h"
#include "core/cloud/keys.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

namespace cairn::commands {
namespace {

// Runs work on the blocking pool with a connection of its own and writes its value as the answer.
template <class Work, class Write>
Result<std::string> on_own_connection(AppState& state, Work work, Write write) {
  // The work is moved into the pool. If the work or the pool fails, that error becomes the
  // command's answer and `write` is never called.
  auto value = run_blocking(*state.runtime, state.data_dir.path, std::move(work));
  if (!value.ok()) return std::move(value).error();
  return write(*value);
}

std::string null_answer(const Unit&) { return "null"; }

// Status work as a Result<Unit>, so that every command has a value to write.
template <class F>
auto as_unit(F f) {
  // CAIRN_CHECK returns the Status's error early; on success the empty Unit is what null_answer
  // later writes.
  return [f = std::move(f)](store::DbConnection& conn) -> Result<Unit> {
    CAIRN_CHECK(f(conn));
    return Unit{};
  };
}

std::string status_answer(const cloud::CloudStatus& status) {
  return cloud::cloud_status_to_json(status);
}

Result<std::string> cloud_status(AppState& state, const Args& args) {
  // `refresh` is read before any work is queued, so a bad argument is answered without a request
  // to the service.
  CAIRN_TRY(bool refresh, args.boolean("refresh"));
  return on_own_connection(
      state, [refresh](store::DbConnection& conn) { return cloud_status_blocking(conn, refresh); },
      status_answer);
}

Result<std::string> cloud_sign_in(AppState& state, const Args&) {
  return on_own_connection(
      state,
      [open = state.opener](store::DbConnection& conn) {
        return cloud_sign_in_blocking(conn, open);
      },
      [](const cloud::PublicSignIn& s) { return cloud::public_sign_in_to_json(s); });
}

Result<std::string> cloud_sign_in_poll(AppState& state, const Args&) {
  return on_own_connection(state, cloud_sign_in_poll_blocking,
                           [](bool done) { return std::string(done ? "true" : "false"); });
}

Result<std::string> cloud_sign_out(AppState& state, const Args&) {
  return on_own_connection(state, as_unit(cloud_sign_out_blocking), null_answer);
}

Result<std::string> cloud_enable(AppState& state, const Args& args) {
  // An absent or null `code` gives nullopt; any other non-text value is an argument error.
  CAIRN_TRY(std::optional<std::string> code, args.opt_text("code"));
  return on_own_connection(
      state,
      [code = std::move(code)](store::DbConnection& conn) {
        return cloud_enable_blocking(conn, code);
      },
      status_answer);
}

Result<std::string> cloud_disable(AppState& state, const Args&) {
  return on_own_connection(state, as_unit(cloud_disable_blocking), null_answer);
}

Result<std::string> cloud_sync_now(AppState& state, const Args&) {
  return on_own_connection(state, cloud_sync_now_blocking, cloud::report_to_text);
}

Result<std::string> cloud_recovery_code(AppState& state, const Args&) {
  // json_string quotes and escapes the code, so the answer is a JSON string.
  return on_own_connection(state, cloud_recovery_code_blocking,
                           [](const std::string& code) { return util::json_string(code); });
}

Result<std::string> cloud_reset(AppState& state, const Args&) {
  return on_own_connection(state, cloud_reset_blocking, status_answer);
}

Result<std::string> cloud_delete_account(AppState& state, const Args&) {
  return on_own_connection(state, as_unit(cloud_delete_account_blocking), null_answer);
}

}  // namespace

Result<cloud::CloudStatus> cloud_status_blocking(store::DbConnection& conn, bool refresh) {
  return cloud::read_cloud_status(conn, refresh);
}

Result<cloud::PublicSignIn> cloud_sign_in_blocking(store::DbConnection& conn,
                                                   const integration::UrlOpener& open) {
  // start_sign_in stores the link before `open` runs. If the browser fails, that error is returned
  // through CAIRN_CHECK, but the pending sign-in is already kept.
  CAIRN_TRY(cloud::SignIn sign_in, cloud::start_sign_in(conn));
  CAIRN_CHECK(open(sign_in.url));
  return cloud::to_public_sign_in(sign_in);
}

Result<bool> cloud_sign_in_poll_blocking(store::DbConnection& conn) {
  return cloud::poll_sign_in(conn);
}

Status cloud_sign_out_blocking(store::DbConnection& conn) { return cloud::sign_out(conn); }

Result<cloud::CloudStatus> cloud_enable_blocking(store::DbConnection& conn,
                                                 const std::optional<std::string>& code) {
  return cloud::enable_sync(conn, code);
}

Status cloud_disable_blocking(store::DbConnection& conn) {
  // Only the switch is written: no secret or sync row is touched and the service is not called.
  return store::set_setting(conn, "cloud.enabled", "off");
}

Result<cloud::Report> cloud_sync_now_blocking(store::DbConnection& conn) {
  return cloud::sync_with_cloud(conn);
}

Result<std::string> cloud_recovery_code_blocking(store::DbConnection& conn) {
  CAIRN_TRY(std::optional<std::string> stored, store::read_secret(conn, "cloud.key"));
  // This bare code is what reaches the page when no key is stored.
  if (!stored) return CoreError("no_key");
  // Parsing and then formatting again means a key stored in any accepted spelling, such as lower
  // case without dashes, comes out in canonical form. Stored text that does not parse fails here.
  CAIRN_TRY(cloud::MasterKey key, cloud::parse_recovery_code(*stored));
  return cloud::format_recovery_code(key);
}

Result<cloud::CloudStatus> cloud_reset_blocking(store::DbConnection& conn) {
  return cloud::reset_cloud_sync(conn);
}

Status cloud_delete_account_blocking(store::DbConnection& conn) {
  return cloud::delete_account(conn);
}

void add_cloud_commands(CommandTable& table) {
  // Every cloud command is registered with Where::kDataDir, which sends it down the own-connection
  // path.
  table.add("cloud_status", Where::kDataDir, cloud_status);
  table.add("cloud_sign_in", Where::kDataDir, cloud_sign_in);
  table.add("cloud_sign_in_poll", Where::kDataDir, cloud_sign_in_poll);
  table.add("cloud_sign_out", Where::kDataDir, cloud_sign_out);
  table.add("cloud_enable", Where::kDataDir, cloud_enable);
  table.add("cloud_disable", Where::kDataDir, cloud_disable);
  table.add("cloud_sync_now", Where::kDataDir, cloud_sync_now);
  table.add("cloud_recovery_code", Where::kDataDir, cloud_recovery_code);
  table.add("cloud_reset", Where::kDataDir, cloud_reset);
  table.add("cloud_delete_account", Where::kDataDir, cloud_delete_account);
}

}  // namespace cairn::commands
