#include "core/intake/write_units.h"

namespace cairn::intake {

Status WriteUnits::enter() {
  if (open_) {
    // SQLite ends a transaction by itself after some failures (an I/O error, a full disk): the
    // next item then starts a unit of its own.
    if (conn_.in_transaction()) return {};
    open_ = false;
  }
  CAIRN_CHECK(conn_.exec("BEGIN IMMEDIATE"));
  open_ = true;
  items_ = 0;
  started_ = std::chrono::steady_clock::now();
  return {};
}

Status WriteUnits::commit() {
  if (!open_) return {};
  open_ = false;
  if (!conn_.in_transaction()) return {};
  Status status = conn_.exec("COMMIT");
  if (!status.ok() && conn_.in_transaction()) (void)conn_.exec("ROLLBACK");
  return status;
}

void WriteUnits::roll_back() {
  if (!open_) return;
  open_ = false;
  if (conn_.in_transaction()) (void)conn_.exec("ROLLBACK");
}

}  // namespace cairn::intake
