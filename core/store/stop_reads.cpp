#include "core/store/stop_reads.h"

#include <sqlite3.h>

namespace cairn::store {
namespace {

int look(void* flag) { return static_cast<const util::StopFlag*>(flag)->stopped() ? 1 : 0; }

}  // namespace

StopReads::StopReads(std::span<DbConnection* const> conns, const util::StopFlag* flag) {
  install(conns, flag);
}

StopReads::StopReads(DbConnection& conn, const util::StopFlag* flag) {
  DbConnection* const one[] = {&conn};
  install(one, flag);
}

StopReads::~StopReads() {
  for (DbConnection* conn : conns_) sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
}

void StopReads::install(std::span<DbConnection* const> conns, const util::StopFlag* flag) {
  if (flag == nullptr) return;
  conns_.assign(conns.begin(), conns.end());
  // SQLite hands the pointer back to `look` only, which only reads through it.
  void* arg = const_cast<util::StopFlag*>(flag);
  for (DbConnection* conn : conns_)
    sqlite3_progress_handler(conn->handle(), kStepsPerLook, look, arg);
}

}  // namespace cairn::store
