#include "core/store/sqlite.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/store/log_writes.h"
#include "core/store/sqlite_memory.h"
#include "core/util/text.h"

namespace cairn::sql {

std::string rows_statement(std::string_view head, std::string_view row, size_t n,
                           std::string_view tail) {
  std::string sql;
  sql.reserve(head.size() + n * (row.size() + 1) + tail.size());
  sql += head;
  for (size_t i = 0; i < n; ++i) {
    if (i) sql += ',';
    sql += row;
  }
  sql += tail;
  return sql;
}

CoreError sqlite_error(int extended_code, std::string message) {
  return CoreError(std::move(message)).with_payload(SqliteCode{extended_code});
}

int primary_code(const CoreError& error) {
  const auto* code = error.payload<SqliteCode>();
  return code ? code->primary() : 0;
}

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }
int Row::type(int i) const { return sqlite3_column_type(stmt_, i); }

CoreError Row::type_error(int i, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return sqlite_error(SQLITE_MISMATCH,
                      fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                  type_name(type(i)), i, name ? name : "?", wanted));
}

// The getters read a column's value once and ask it for its type and contents, rather than make
// one call into the statement for each (each such call takes the connection's mutex and checks
// the statement again): a large scan's column calls were a quarter of its work. The value is read
// without SQLite's mutex, as this program's connections are opened without one and used by one
// thread at a time.
Result<int64_t> Row::get_int(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, i);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return type_error(i, "Integer");
  return static_cast<int64_t>(sqlite3_value_int64(value));
}

Result<double> Row::get_double(int i) const {
  int t = type(i);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(i, "Real");
  return sqlite3_column_double(stmt_, i);
}

namespace {

// SQLite's text and its length in bytes as a view (empty for a null pointer).
std::string_view view_of(const unsigned char* p, int n) {
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}

// A text value's contents (it must hold text), valid until the next step.
std::string_view text_of(sqlite3_value* value) {
  const unsigned char* p = sqlite3_value_text(value);
  return view_of(p, sqlite3_value_bytes(value));
}

}  // namespace

Result<std::string> Row::get_text(int i) const {
  CAIRN_TRY(std::string_view text, get_text_view(i));
  return std::string(text);
}

Result<std::string_view> Row::get_text_view(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, i);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return type_error(i, "Text");
  return text_of(value);
}

Result<std::string> Row::get_blob(int i) const {
  int t = type(i);
  if (t != SQLITE_BLOB && t != SQLITE_TEXT) return type_error(i, "Blob");
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(n));
}

Result<std::optional<int64_t>> Row::get_opt_int(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, i);
  const int t = sqlite3_value_type(value);
  if (t == SQLITE_NULL) return std::optional<int64_t>();
  if (t != SQLITE_INTEGER) return type_error(i, "Integer");
  return std::optional<int64_t>(sqlite3_value_int64(value));
}

Result<std::optional<std::string>> Row::get_opt_text(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, i);
  const int t = sqlite3_value_type(value);
  if (t == SQLITE_NULL) return std::optional<std::string>();
  if (t != SQLITE_TEXT) return type_error(i, "Text");
  return std::optional<std::string>(std::in_place, text_of(value));
}

Result<bool> Row::get_bool(int i) const {
  CAIRN_TRY(int64_t v, get_int(i));
  return v != 0;
}

std::string_view Row::text_view(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  return view_of(p, sqlite3_column_bytes(stmt_, i));
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
Status check_bind(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}
}  // namespace

Status Statement::bind(int index, std::nullopt_t) {
  return check_bind(db_, sqlite3_bind_null(stmt_, index));
}
Status Statement::bind(int index, int64_t v) {
  return check_bind(db_, sqlite3_bind_int64(stmt_, index, v));
}
Status Statement::bind(int index, double v) {
  return check_bind(db_, sqlite3_bind_double(stmt_, index, v));
}
Status Statement::bind(int index, std::string_view v) {
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, UnownedText v) {
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, v.text.data() ? v.text.data() : "",
                                             v.text.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Status Statement::bind(int index, Blob v) {
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, v.bytes.data() ? v.bytes.data() : "",
                                             v.bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Status Statement::run() {
  while (true) {
    CAIRN_TRY(bool has_row, step());
    if (!has_row) return {};
  }
}

Status Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

// ---- Kept statements ----

struct Connection::Kept {
  struct Entry {
    Statement stmt;
    bool in_use = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;

  // The kept entry for the text, prepared now when it is not kept yet and there is room; none
  // when it is in use or there is no room (the caller prepares a statement of its own).
  Result<Entry*> find_or_add(sqlite3* db, std::string_view sql, bool whole_text) {
    if (auto it = entries.find(sql); it != entries.end()) {
      if (it->second.in_use) return nullptr;
      return &it->second;
    }
    if (entries.size() >= KeptStatements::kMaxKept) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
      return sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    }
    if (!stmt) return sqlite_error(SQLITE_MISUSE, "empty statement");
    if (whole_text) {
      // exec runs every statement of its text: only a text of one statement is kept.
      std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
      if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        return nullptr;
      }
    }
    Entry& entry = entries[std::string(sql)];
    entry.stmt = Statement(stmt, db);
    return &entry;
  }
};

void Connection::DropKept::operator()(Kept* kept) const { delete kept; }

StatementUse::~StatementUse() {
  if (!in_use_) return;
  sqlite3_reset(stmt_->handle());
  sqlite3_clear_bindings(stmt_->handle());
  *in_use_ = false;
}

KeptStatements::KeptStatements(Connection& conn) {
  if (conn.kept_) return;
  conn.kept_.reset(new Connection::Kept());
  conn_ = &conn;
}

KeptStatements::~KeptStatements() {
  if (conn_) conn_->kept_.reset();
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    kept_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    kept_ = std::move(o.kept_);
    busy_ = std::move(o.busy_);
  }
  return *this;
}

Connection::~Connection() {
  kept_.reset();
  if (db_) sqlite3_close_v2(db_);
}

namespace {

// A savepoint's journal (a statement's too, inside a transaction) holds the first copy of each
// page changed under it, so that it can be rolled back. SQLite keeps it in memory up to 64 KiB and
// moves it to a temporary file past that, two writes a page. The cloud apply's new memories,
// written together under a savepoint, journal some 2,000 pages a statement at 50,000 ideas: a
// first pull of 6,772 items made about 110,000 writes to temporary files, more than it wrote to
// the log (bench/cloud_bench, strace). The journals now stay in memory whatever their size. A
// journal holds at most one copy of each page its savepoint changed, and the long writers (the
// import, the usage scan, the cloud apply) work in short units, so it stays at a few MiB. (A
// larger limit instead of none fails here: SQLite 3.40 moving a journal past a limit above
// 128 KiB to its file answers "database or disk is full".)
//
// The setting is the process's, and SQLite takes it only before its first use: it is made before
// the first connection opens, and has no effect when something else in the process started
// SQLite earlier (journals then spill as SQLite's default says; nothing else changes). SQLite's
// memory is set up at the same point (sqlite_memory.h), under the same condition.
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    (void)route_sqlite_memory();
  });
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, int flags) {
  // SQLite takes a NUL-terminated UTF-8 name; anything else would open some other file.
  if (size_t nul = path.find('\0'); nul != std::string::npos) {
    return sqlite_error(SQLITE_MISUSE, fmt::format("invalid database path (NUL byte): {}",
                                                   util::to_valid_utf8(path.substr(0, nul))));
  }
  if (!util::is_valid_utf8(path)) {
    return sqlite_error(SQLITE_MISUSE, fmt::format("invalid database path (not UTF-8): {}",
                                                   util::to_valid_utf8(path)));
  }
  configure_sqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, store::log_writes_vfs_name());
  if (rc != SQLITE_OK) {
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return sqlite_error(ext, fmt::format("{}: {}", msg, path));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Connection> Connection::open_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Status Connection::wait_when_busy(std::chrono::milliseconds timeout) {
  if (!busy_) busy_ = std::make_unique<BusyWait>();
  busy_->timeout = timeout;
  if (int rc = sqlite3_busy_handler(db_, &Connection::on_busy, busy_.get()); rc != SQLITE_OK) {
    return last_error(rc);
  }
  return {};
}

int Connection::on_busy(void* wait, int tries) {
  auto& w = *static_cast<BusyWait*>(wait);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) w.first_refusal = now;
  if (now - w.first_refusal >= w.timeout) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

CoreError Connection::last_error(int rc) const {
  if (!db_) return sqlite_error(rc, sqlite3_errstr(rc));
  return sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

CoreError Connection::no_rows_error() {
  return sqlite_error(SQLITE_DONE, "Query returned no rows");
}

Status Connection::exec(std::string_view sql) {
  if (kept_) {
    CAIRN_TRY(Kept::Entry * entry, kept_->find_or_add(db_, sql, /*whole_text=*/true));
    if (entry) {
      entry->in_use = true;
      StatementUse use(&entry->stmt, &entry->in_use);
      return use->run();
    }
  }
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return last_error(rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return last_error(rc);
  if (!stmt) return sqlite_error(SQLITE_MISUSE, "empty statement");
  return Statement(stmt, db_);
}

Result<StatementUse> Connection::use(std::string_view sql) {
  if (kept_) {
    CAIRN_TRY(Kept::Entry * entry, kept_->find_or_add(db_, sql, /*whole_text=*/false));
    if (entry) {
      entry->in_use = true;
      return StatementUse(&entry->stmt, &entry->in_use);
    }
  }
  CAIRN_TRY(Statement stmt, prepare(sql));
  return StatementUse(std::move(stmt));
}

std::string Connection::filename() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? name : "";
}

// ---- Transaction and Savepoint ----

Result<Transaction> Transaction::begin(Connection& conn) {
  CAIRN_CHECK(conn.exec("BEGIN IMMEDIATE"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  Status status = conn->exec("COMMIT");
  if (!status.ok() && conn->in_transaction()) (void)conn->exec("ROLLBACK");
  return status;
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string name) {
  const bool outermost = !conn.in_transaction();
  if (outermost) CAIRN_CHECK(conn.exec("BEGIN IMMEDIATE"));
  Status opened = conn.exec(fmt::format("SAVEPOINT {}", name));
  if (!opened.ok()) {
    if (outermost && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return opened.error();
  }
  return Savepoint(&conn, std::move(name), outermost);
}

Savepoint::~Savepoint() {
  if (!conn_) return;
  if (outermost_) {
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  } else {
    (void)conn_->exec(fmt::format("ROLLBACK TO {0}; RELEASE {0}", name_));
  }
}

Status Savepoint::release() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (outermost_) {
    Status status = conn->exec("COMMIT");
    if (!status.ok() && conn->in_transaction()) (void)conn->exec("ROLLBACK");
    return status;
  }
  Status status = conn->exec(fmt::format("RELEASE {}", name_));
  if (!status.ok()) (void)conn->exec(fmt::format("ROLLBACK TO {0}; RELEASE {0}", name_));
  return status;
}

}  // namespace cairn::sql
