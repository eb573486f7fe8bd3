// A thin RAII layer over SQLite: connections, prepared statements, typed binding and column reads,
// transactions and savepoints.
//
// Every failure becomes a CoreError whose message is SQLite's own text (sqlite3_errmsg) and whose
// payload is an SqliteCode with the extended result code. Column reads check the storage type:
// reading a NULL or an integer where text is required fails with a column-type error instead of
// converting. A Connection is used by one thread at a time (it is opened NOMUTEX); the caller
// serialises access.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/error.h"

namespace cairn::sql {

// The payload of every error raised by SQLite itself.
struct SqliteCode {
  int extended = 0;
  int primary() const { return extended & 0xFF; }
};

// Makes the CoreError for an SQLite result code with the given message.
CoreError sqlite_error(int extended_code, std::string message);
// The primary result code of an error from this layer, or 0 when it did not come from SQLite.
int primary_code(const CoreError& error);

struct Blob {
  std::string_view bytes;
};

// Text bound without a copy: SQLite reads it where it lies until the parameter is bound again, the
// bindings are cleared or the statement is finalized, so it must outlive that (a StatementUse does
// one of the last two when dropped). For statements of many rows' texts, where copying every value
// into SQLite and freeing it again was a few percent of a first import's writing
// (bench/import_bench).
struct UnownedText {
  std::string_view text;
};

inline UnownedText unowned(const std::string& text) { return {text}; }
inline std::optional<UnownedText> unowned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return UnownedText{*text};
}

// Value type of a Result returned by a row mapper.
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

// One result row: typed reads by column index, checked against the storage type.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  int type(int i) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool is_null(int i) const { return type(i) == SQLITE_NULL; }

  Result<int64_t> get_int(int i) const;
  Result<double> get_double(int i) const;  // integers are widened
  Result<std::string> get_text(int i) const;
  Result<std::string_view> get_text_view(int i) const;  // get_text's, valid until the next step
  Result<std::string> get_blob(int i) const;            // text or blob bytes
  Result<std::optional<int64_t>> get_opt_int(int i) const;
  Result<std::optional<std::string>> get_opt_text(int i) const;
  Result<bool> get_bool(int i) const;  // an integer, non-zero is true

  // Unchecked text view, valid until the next step: for hot loops that checked the type themselves.
  std::string_view text_view(int i) const;

 private:
  CoreError type_error(int i, const char* wanted) const;
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: index is 1-based (?1, ?2, ...).
  Status bind(int index, std::nullopt_t);
  Status bind(int index, int64_t v);
  Status bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Status bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  Status bind(int index, double v);
  Status bind(int index, std::string_view v);
  Status bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Status bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Status bind(int index, Blob v);
  Status bind(int index, UnownedText v);
  template <class T>
  Status bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, std::nullopt);
    return bind(index, *v);
  }
  // Binds ?1..?n in order.
  template <class... A>
  Status bind_all(const A&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (void)(status = bind(++index, args)) : (void)0), ...);
    return status;
  }

  // Binds ?1, ?2, ... in the order of the calls, for statements whose values are many rows' worth
  // (see rows_statement); the first failure is kept and the calls after it do nothing.
  class Binder {
   public:
    explicit Binder(Statement& stmt) : stmt_(stmt) {}
    template <class T>
    void operator()(const T& value) {
      if (status_.ok()) status_ = stmt_.bind(++index_, value);
    }
    const Status& status() const { return status_; }

   private:
    Statement& stmt_;
    int index_ = 0;
    Status status_;
  };

  // Steps once: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to the end, discarding rows.
  Status run();
  Status reset();
  Row row() const { return Row(stmt_); }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The text of a statement that writes n rows at once: `head`, then `row` n times separated by
// commas, then `tail`; e.g. ("INSERT INTO t (a, b) VALUES ", "(?,?)", 3, "") gives
// "INSERT INTO t (a, b) VALUES (?,?),(?,?),(?,?)". Writing several rows a statement saves each
// row the statement's own start and end, and one full-text flush per statement instead of per row.
std::string rows_statement(std::string_view head, std::string_view row, size_t n,
                           std::string_view tail = {});

// Gives `write` the rows in order, in chunks of `most` rows (a power of two) while that many are
// left, then of the largest power of two that fits: the statements of rows_statement are then
// prepared for few counts. The first failure ends it.
template <class T, class Write>
Status write_in_row_chunks(std::span<const T> rows, size_t most, Write&& write) {
  while (!rows.empty()) {
    size_t n = most;
    while (n > rows.size()) n /= 2;
    CAIRN_CHECK(write(rows.first(n)));
    rows = rows.subspan(n);
  }
  return {};
}

// One use of a prepared statement, as execute, query_* and exec make it. While a KeptStatements
// scope is open on the connection, the statement is borrowed from those it keeps and, when the use
// is dropped, reset with its bindings cleared (so it holds no read snapshot and no stale value);
// otherwise it was prepared for this use alone and is finalized.
class StatementUse {
 public:
  explicit StatementUse(Statement owned) : owned_(std::move(owned)), stmt_(&owned_) {}
  StatementUse(Statement* kept, bool* in_use) : stmt_(kept), in_use_(in_use) {}
  StatementUse(StatementUse&& o) noexcept
      : owned_(std::move(o.owned_)),
        stmt_(o.in_use_ ? o.stmt_ : &owned_),
        in_use_(std::exchange(o.in_use_, nullptr)) {}
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse();

  Statement& operator*() { return *stmt_; }
  Statement* operator->() { return stmt_; }

 private:
  Statement owned_;
  Statement* stmt_;
  bool* in_use_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), kept_(std::move(o.kept_)), busy_(std::move(o.busy_)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with the given sqlite3_open_v2 flags and extended result codes on. A path with a NUL byte
  // or one that is not UTF-8 is refused. On failure the error text is "{sqlite message}: {path}".
  static Result<Connection> open(const std::string& path, int flags);
  // A private in-memory database, for tests and scratch work.
  static Result<Connection> open_memory();

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

  // Runs one or more statements separated by ';' (no parameters).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The statement for one use: a kept one while a KeptStatements scope is open, else prepared now.
  Result<StatementUse> use(std::string_view sql);

  // Prepares, binds ?1..?n, runs to the end. Returns the number of changed rows.
  template <class... A>
  Result<int64_t> execute(std::string_view sql, const A&... args) {
    CAIRN_TRY(StatementUse stmt, use(sql));
    CAIRN_CHECK(stmt->bind_all(args...));
    CAIRN_CHECK(stmt->run());
    return changes();
  }

  // The first row mapped by map(const Row&) -> Result<T>; "Query returned no rows" when empty.
  template <class F, class... A>
  auto query_row(std::string_view sql, F&& map, const A&... args)
      -> std::invoke_result_t<F, const Row&> {
    CAIRN_TRY(auto found, query_optional(sql, std::forward<F>(map), args...));
    if (!found) return no_rows_error();
    return std::move(*found);
  }

  // The first row mapped, or none when the query returns no rows.
  template <class F, class... A>
  auto query_optional(std::string_view sql, F&& map, const A&... args)
      -> Result<std::optional<typename ResultValue<std::invoke_result_t<F, const Row&>>::type>> {
    CAIRN_TRY(StatementUse stmt, use(sql));
    CAIRN_CHECK(stmt->bind_all(args...));
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) return std::nullopt;
    CAIRN_TRY(auto value, map(stmt->row()));
    return std::optional(std::move(value));
  }

  // Every row mapped, in the order the query returns them; the first failing row ends the query.
  template <class F, class... A>
  auto query_all(std::string_view sql, F&& map, const A&... args)
      -> Result<std::vector<typename ResultValue<std::invoke_result_t<F, const Row&>>::type>> {
    CAIRN_TRY(StatementUse stmt, use(sql));
    CAIRN_CHECK(stmt->bind_all(args...));
    return collect(*stmt, std::forward<F>(map));
  }

  // Steps a bound statement to the end, mapping each row.
  template <class F>
  static auto collect(Statement& stmt, F&& map)
      -> Result<std::vector<typename ResultValue<std::invoke_result_t<F, const Row&>>::type>> {
    std::vector<typename ResultValue<std::invoke_result_t<F, const Row&>>::type> out;
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      CAIRN_TRY(auto value, map(stmt.row()));
      out.push_back(std::move(value));
    }
    return out;
  }

  int64_t changes() const { return sqlite3_changes64(db_); }
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  // When another connection holds a lock this one needs, tries again every millisecond until
  // `timeout` has passed since the first refusal, then answers SQLITE_BUSY. SQLite's own busy
  // timeout waits longer and longer between tries (up to 100 ms): a writer that takes the lock back
  // within a few milliseconds of letting it go, as the sibling's hooks do in a burst, then wins
  // every try, and a command failed with "database is locked" while the file was free a tenth of
  // the time. A try is one lock call, so trying often costs nothing that matters.
  Status wait_when_busy(std::chrono::milliseconds timeout);

  // True while a transaction is open (autocommit is off).
  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
  // The main database file's path ("" for in-memory databases).
  std::string filename() const;

  // The CoreError for the connection's last failure with the given result code.
  CoreError last_error(int rc) const;
  static CoreError no_rows_error();

 private:
  friend class KeptStatements;
  struct Kept;
  struct DropKept {
    void operator()(Kept* kept) const;  // defined where Kept is complete
  };
  struct BusyWait {
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point first_refusal;
  };
  static int on_busy(void* wait, int tries);

  sqlite3* db_ = nullptr;
  std::unique_ptr<Kept, DropKept> kept_;
  // Where the busy handler keeps its state: on the heap, so moving the connection keeps it in
  // place.
  std::unique_ptr<BusyWait> busy_;
};

// Keeps the statements that execute, query_* and exec run on the connection prepared while alive,
// so a run that repeats the same few statements thousands of times compiles each once: preparing
// them again for every item was a tenth of a first import (bench/import_bench), more for the
// statements whose triggers SQLite compiles with them. A kept statement is reset whenever a use
// ends, so keeping it changes nothing another connection sees. A use of a statement that is still
// in use (a statement run again inside its own row mapper) gets a fresh one; only the first
// kMaxKept texts are kept. Dropping the scope finalizes them. An inner scope on a connection that
// already keeps statements does nothing.
class KeptStatements {
 public:
  static constexpr size_t kMaxKept = 64;
  explicit KeptStatements(Connection& conn);
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  ~KeptStatements();

 private:
  Connection* conn_ = nullptr;  // set when this scope turned keeping on
};

// RAII "BEGIN IMMEDIATE" ... "COMMIT"; rolled back when dropped uncommitted.
//
// The write lock is taken at the start, waiting out the busy timeout, because other processes write
// the same file: in WAL mode a transaction that has read cannot start writing once another
// connection committed after that read (SQLITE_BUSY_SNAPSHOT), and no timeout helps it then.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Runs `reads` (which must not write) in one read transaction ("BEGIN" ... "COMMIT"), so that
// many small lookups take the read locks and check the file and its write-ahead log once instead
// of once each. Inside a caller's transaction the reads simply join it. Returns the reads' failure
// first, else the COMMIT's; a failed COMMIT is rolled back. Reset every statement the reads step
// before returning: one left on a row keeps the snapshot alive past the COMMIT.
template <class Reads>
Status in_one_read(Connection& conn, Reads&& reads) {
  if (conn.in_transaction()) return reads();
  CAIRN_CHECK(conn.exec("BEGIN"));
  Status read = reads();
  Status ended = conn.exec("COMMIT");
  if (!ended.ok() && conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return read.ok() ? ended : read;
}

// RAII "SAVEPOINT name" ... "RELEASE name"; when dropped unreleased runs
// "ROLLBACK TO name; RELEASE name". Nests inside a caller's transaction or savepoint. Outside any
// transaction it is the outermost unit and so begins with "BEGIN IMMEDIATE" (see Transaction):
// release commits and dropping rolls back.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn, std::string name);
  Savepoint(Savepoint&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)),
        name_(std::move(o.name_)),
        outermost_(o.outermost_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Status release();

 private:
  Savepoint(Connection* conn, std::string name, bool outermost)
      : conn_(conn), name_(std::move(name)), outermost_(outermost) {}
  Connection* conn_;
  std::string name_;
  bool outermost_;
};

}  // namespace cairn::sql
