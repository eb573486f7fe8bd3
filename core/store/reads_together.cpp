/*
 * Starts, ends and abandons the readers' aligned read transactions. begin takes the locker's write
 * lock only when there are two or more readers. Inside that window it opens each reader's
 * transaction with a real read, then releases the lock. Any failure rolls back every transaction
 * it opened. end commits each reader, and the destructor rolls back whatever is still open.
 */
#include "core/store/reads_together.h"

#include <utility>

namespace cairn::store {
namespace {

// A read of the database file: it starts the reader's snapshot, which "BEGIN" alone defers.
constexpr const char* kFirstRead = "SELECT count(*) FROM sqlite_schema";

// Errors are ignored here: this only clears what a failed start or a dropped object left behind.
void roll_back(const std::vector<DbConnection*>& connections) {
  for (DbConnection* conn : connections) {
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
  }
}

Status begin_each(const std::vector<DbConnection*>& readers) {
  for (DbConnection* conn : readers) {
    CAIRN_CHECK(conn->exec("BEGIN"));
    CAIRN_CHECK(conn->exec(kFirstRead));
  }
  return {};
}

}  // namespace

Result<ReadsTogether> ReadsTogether::begin(DbConnection* locker,
                                           std::vector<DbConnection*> readers) {
  const bool lock = readers.size() > 1;
  if (lock && locker == nullptr)
    return CoreError("reads on several connections need a connection to hold the lock");
  if (lock) CAIRN_CHECK(locker->exec("BEGIN IMMEDIATE"));
  Status begun = begin_each(readers);
  Status released = lock ? locker->exec("ROLLBACK") : Status{};
  if (!begun.ok() || !released.ok()) {
    roll_back(readers);
    if (lock) roll_back({locker});
    // A reader's failure is answered before a failure to release the lock.
    return begun.ok() ? std::move(released).error() : std::move(begun).error();
  }
  return ReadsTogether(std::move(readers));
}

ReadsTogether::ReadsTogether(ReadsTogether&& other) noexcept
    : readers_(std::exchange(other.readers_, {})) {}

ReadsTogether::~ReadsTogether() { roll_back(readers_); }

Status ReadsTogether::end() {
  Status first;
  // Emptying readers_ first means the destructor finds nothing to roll back after end.
  for (DbConnection* conn : std::exchange(readers_, {})) {
    Status ended = conn->exec("COMMIT");
    if (!ended.ok() && conn->in_transaction()) (void)conn->exec("ROLLBACK");
    if (!ended.ok() && first.ok()) first = std::move(ended);
  }
  return first;
}

}  // namespace cairn::store
