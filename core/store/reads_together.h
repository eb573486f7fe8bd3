// Read transactions on several connections of one database that all see the same commit, so that
// one long read can be split among them (each reading a part on its own thread) and still give
// exactly what a single read transaction gives.
//
// SQLite here offers no way to open a read transaction at a chosen snapshot, so the starts are
// aligned instead: `locker` holds the write lock ("BEGIN IMMEDIATE") for the instant in which each
// reader begins its transaction with a first read, so no commit can land between their starts, and
// then rolls back, having written nothing. The lock is held for one "BEGIN" and one small read a
// reader (microseconds); waiting for it is waiting for another writer's unit, which holds it
// briefly. The readers keep their transactions until end() or until the object goes; the locker is
// free again once begin returns.
#pragma once

#include <vector>

#include "core/store/db.h"

namespace cairn::store {

class ReadsTogether {
 public:
  // Requires: neither the locker nor a reader is inside a transaction, the locker is not one of
  // the readers, and there is a locker unless there is at most one reader (one needs no lock). On
  // failure no transaction is left open on any of them.
  static Result<ReadsTogether> begin(DbConnection* locker, std::vector<DbConnection*> readers);
  ReadsTogether(ReadsTogether&& other) noexcept;
  ReadsTogether& operator=(ReadsTogether&&) = delete;
  ~ReadsTogether();

  // Ends every reader's transaction; the first failure is answered, after all were tried.
  Status end();

 private:
  explicit ReadsTogether(std::vector<DbConnection*> readers) : readers_(std::move(readers)) {}
  std::vector<DbConnection*> readers_;
};

}  // namespace cairn::store
