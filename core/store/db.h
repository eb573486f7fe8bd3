// The data folder and the opening of cairn.db.
//
// open_database is the only way a DbConnection is made: it creates the folder, opens the file with
// WAL, a 5000 ms busy timeout and foreign keys, and migrates it to schema version 13 in one
// IMMEDIATE transaction, retrying while another process holds the file busy or locked. The file is
// shared with other processes (the command-line sibling's hooks and MCP server), so the layout is
// an interface. Each call gives a new, independent connection, to be used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace cairn::store {

using DbConnection = sql::Connection;

inline constexpr int kSchemaVersion = 13;

// $CAIRNSTONE_HOME unchanged when set (even empty); else the local data folder + "/Cairnstone";
// else "./Cairnstone". Never fails, never touches the disk.
std::filesystem::path resolve_data_dir();

// Opens (creating when missing) dir/cairn.db and migrates it. A folder it creates gets mode 0700:
// the file holds private notes.
Result<DbConnection> open_database(const std::filesystem::path& dir);

// The folder of a connection's main database file, or resolve_data_dir() when it has none (or the
// name is not UTF-8).
std::filesystem::path data_dir_of(const DbConnection& conn);

// ---- For tests: open_database with its constants and steps replaceable ----

struct OpenOptions {
  int busy_timeout_ms = 5000;
  int max_retries = 100;
  // Runs between two attempts; empty means sleep 30 ms.
  std::function<void()> between_attempts;
  // The migration scripts; null means migration_scripts(). The target version is their count.
  const std::vector<std::string>* scripts = nullptr;
  // Called before each step of an attempt ("journal_mode", "read_version", "begin", "recheck",
  // "script N", "commit"); an error it returns is that step's failure, and the step does not run.
  std::function<Status(std::string_view step)> before_step;
};

Result<DbConnection> open_database_with(const std::filesystem::path& dir,
                                        const OpenOptions& options);

// Sets an integer pragma of the connection while alive and puts its earlier value back when
// dropped. `keep(previous)` says when the earlier value serves as it is: then nothing is changed.
class PragmaWhileAlive {
 public:
  static Result<PragmaWhileAlive> begin(DbConnection& conn, std::string_view name, int64_t value,
                                        const std::function<bool(int64_t previous)>& keep);
  PragmaWhileAlive(PragmaWhileAlive&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)), name_(std::move(o.name_)), previous_(o.previous_) {}
  PragmaWhileAlive& operator=(PragmaWhileAlive&&) = delete;
  ~PragmaWhileAlive();

 private:
  PragmaWhileAlive(DbConnection* conn, std::string_view name, int64_t previous)
      : conn_(conn), name_(name), previous_(previous) {}
  DbConnection* conn_;
  std::string name_;
  int64_t previous_;
};

// Widens the connection's page cache to `kib` KiB while alive, unless it already holds as much. A
// transaction that dirties more pages than the cache holds has SQLite write some of them to the log
// before its commit writes them again, and read evicted ones back.
Result<PragmaWhileAlive> wider_page_cache(DbConnection& conn, int64_t kib);

// Lowers the connection's synchronous setting to NORMAL while alive and puts the earlier setting
// back when dropped. For long runs of small commits whose work the next run simply redoes (the
// import, the usage scan): NORMAL keeps the database consistent and loses at most the last commits
// on a power cut, while FULL makes every commit wait for the disk.
class RelaxedSync {
 public:
  static Result<RelaxedSync> begin(DbConnection& conn);
  RelaxedSync(RelaxedSync&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)), previous_(o.previous_) {}
  RelaxedSync& operator=(RelaxedSync&&) = delete;
  ~RelaxedSync();

 private:
  RelaxedSync(DbConnection* conn, int64_t previous) : conn_(conn), previous_(previous) {}
  DbConnection* conn_;
  int64_t previous_;
};

// Counts the rows this connection inserts, updates or deletes in the named tables of its main
// database while alive, those its triggers and foreign-key actions write included, through SQLite's
// update hook (which nothing else in this program sets: it is taken off again when dropped). A
// change rolled back later still counts, so a count that moved says the tables may differ from an
// earlier read, and one that did not says they do not. Other connections' commits are not counted
// (PRAGMA data_version tells of those).
// Requires: the tables have rowids (SQLite reports no other), and are not emptied by a DELETE
// without a WHERE clause, which SQLite may carry out without reporting rows when the table has
// no triggers and no foreign keys point at it.
class TableWrites {
 public:
  TableWrites(DbConnection& conn, std::vector<std::string> tables);
  ~TableWrites();
  TableWrites(const TableWrites&) = delete;
  TableWrites& operator=(const TableWrites&) = delete;

  uint64_t count() const { return count_; }

 private:
  static void on_change(void* self, int op, const char* db, const char* table, int64_t rowid);
  DbConnection& conn_;
  std::vector<std::string> tables_;
  uint64_t count_ = 0;
};

}  // namespace cairn::store
