// Connections of their own for the commands that only read, so that a long read (the map, the
// inbox, the table's ideas) neither waits behind another command on the shared connection nor holds
// one up.
//
// cairn.db is in WAL mode: reads on other connections run side by side with each other and with the
// one writer, each statement seeing the commits made before it began, exactly as on the shared
// connection (which these commands also read without a transaction). The work must not write: a
// unit that writes belongs on the shared connection, where it begins with "BEGIN IMMEDIATE".
//
// A connection is opened on first need (open_database: WAL, the busy timeout, no migration once the
// file is current), used by one call at a time, and kept for the next call when the work returns
// with no transaction left open (up to `keep` idle ones). One the work leaves inside a transaction
// is rolled back and closed; one the work left by an exception is closed (its statements may still
// hold a snapshot). Thread-safe.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::commands {

// Drops the connection's map of the database file; the next read maps it again, page by page as it
// touches them. The pages stay in the system's page cache, so a read after this faults them in
// without reading the disk, but until then they no longer count as this process's memory: after
// the window's screens over 50,000 memories had read the whole file, each connection's map held
// about 70 MiB of it. The connection must have no statement stepping (SQLite keeps the map while a
// page of it is in use and then changes nothing).
Status release_file_map(store::DbConnection& conn);

class Readers {
 public:
  Readers(std::filesystem::path data_dir, size_t keep);
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Runs work(DbConnection&) -> Result<T> on an idle kept connection, or on a new one; answers
  // the opening's error when none could be opened.
  template <class F>
  auto with(F&& work) -> std::invoke_result_t<F, store::DbConnection&> {
    CAIRN_TRY(store::DbConnection conn, take());
    Lease lease(*this, std::move(conn));
    return std::forward<F>(work)(lease.conn);
  }

  // Gives back the file pages the idle connections' maps of cairn.db hold (release_file_map).
  void release_maps();

  // Connections kept idle right now, and connections opened so far (for tests).
  size_t idle() const;
  size_t opened() const;

 private:
  // Gives the connection back on the way out, unless an exception is on its way through.
  struct Lease {
    Lease(Readers& owner, store::DbConnection c)
        : owner(owner), conn(std::move(c)), exceptions(std::uncaught_exceptions()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (std::uncaught_exceptions() == exceptions) owner.give_back(std::move(conn));
    }
    Readers& owner;
    store::DbConnection conn;
    int exceptions;
  };

  Result<store::DbConnection> take();
  void give_back(store::DbConnection conn);

  const std::filesystem::path data_dir_;
  const size_t keep_;
  mutable std::mutex mutex_;
  std::vector<store::DbConnection> idle_;
  size_t opened_ = 0;
};

}  // namespace cairn::commands
