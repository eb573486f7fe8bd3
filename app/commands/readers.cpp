#include "app/commands/readers.h"

#include <fmt/format.h>

namespace cairn::commands {

Readers::Readers(std::filesystem::path data_dir, size_t keep)
    : data_dir_(std::move(data_dir)), keep_(keep) {}

Result<store::DbConnection> Readers::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      store::DbConnection conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Opened outside the lock: another call may take or return a connection meanwhile.
  CAIRN_TRY(store::DbConnection conn, store::open_database(data_dir_));
  std::lock_guard lock(mutex_);
  ++opened_;
  return conn;
}

void Readers::give_back(store::DbConnection conn) {
  if (conn.in_transaction()) {
    // Work that left a transaction open would hold its snapshot (or a lock) into the next call.
    (void)conn.exec("ROLLBACK");
    return;
  }
  std::lock_guard lock(mutex_);
  if (idle_.size() < keep_) idle_.push_back(std::move(conn));
}

Status release_file_map(store::DbConnection& conn) {
  // SQLite unmaps the file when the limit changes; set to the same value it does nothing.
  CAIRN_TRY(int64_t limit,
            conn.query_row("PRAGMA mmap_size", [](const sql::Row& r) { return r.get_int(0); }));
  if (limit <= 0) return {};
  CAIRN_CHECK(conn.exec("PRAGMA mmap_size=0"));
  return conn.exec(fmt::format("PRAGMA mmap_size={}", limit));
}

void Readers::release_maps() {
  std::lock_guard lock(mutex_);
  // An idle connection has no statement under way; one that could not release keeps its map.
  for (store::DbConnection& conn : idle_) (void)release_file_map(conn);
}

size_t Readers::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

size_t Readers::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace cairn::commands
