#include "core/store/db.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/store/schema.h"
#include "core/util/known_folders.h"
#include "core/util/text.h"

namespace cairn::store {
namespace fs = std::filesystem;
namespace {

constexpr auto kRetrySleep = std::chrono::milliseconds(30);
// How much of cairn.db a connection maps (address space, not memory): ten times the 105 MiB of a
// file with 50,000 memories; beyond it SQLite reads the rest as before.
constexpr int64_t kMapBytes = int64_t{1} << 30;

// mkdir -p, where every folder made here is private to the user. Existing folders keep their mode.
Status create_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  fs::path prefix;
  for (auto part = dir.begin(); part != dir.end(); ++part) {
    prefix /= *part;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    // EEXIST is the usual answer, but a read-only or unwritable parent may answer first.
    if (fs::is_directory(prefix, ec)) continue;
    // A file where a parent folder should be.
    if (err == EEXIST && std::next(part) != dir.end()) err = ENOTDIR;
    return CoreError(std::error_code(err, std::generic_category()).message())
        .context(fmt::format("creating {}", dir.string()));
  }
  return {};
}

bool is_busy(const CoreError& error) {
  int primary = sql::primary_code(error);
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

class Attempt {
 public:
  Attempt(DbConnection& conn, const OpenOptions& options, const std::vector<std::string>& scripts)
      : conn_(conn), options_(options), scripts_(scripts) {}

  Status run() {
    CAIRN_CHECK(step("journal_mode"));
    CAIRN_CHECK(conn_.exec("PRAGMA journal_mode=WAL"));
    CAIRN_CHECK(step("read_version"));
    CAIRN_TRY(int64_t version, read_version());
    if (!pending(version)) return {};
    CAIRN_CHECK(step("begin"));
    // Take the write lock before reading anything, so that of several processes racing on a new
    // file exactly one runs the scripts and the others find the finished version under the lock.
    CAIRN_CHECK(conn_.exec("BEGIN IMMEDIATE"));
    CAIRN_CHECK(step("recheck"));
    CAIRN_TRY(version, read_version());
    if (pending(version)) {
      for (int64_t n = version + 1; n <= target(); ++n) {
        CAIRN_CHECK(step(fmt::format("script {}", n)));
        CAIRN_CHECK(conn_.exec(scripts_[static_cast<size_t>(n - 1)]));
        CAIRN_CHECK(conn_.exec(fmt::format("PRAGMA user_version={}", n)));
      }
    }
    CAIRN_CHECK(step("commit"));
    return conn_.exec("COMMIT");
  }

 private:
  int64_t target() const { return static_cast<int64_t>(scripts_.size()); }
  // Versions outside 0..target-1 are left alone: negative ones are foreign, larger ones come from a
  // newer program.
  bool pending(int64_t version) const { return version >= 0 && version < target(); }

  Result<int64_t> read_version() {
    return conn_.query_row("PRAGMA user_version", [](const sql::Row& r) { return r.get_int(0); });
  }

  Status step(std::string_view name) {
    return options_.before_step ? options_.before_step(name) : Status();
  }

  DbConnection& conn_;
  const OpenOptions& options_;
  const std::vector<std::string>& scripts_;
};

}  // namespace

fs::path resolve_data_dir() {
  if (const char* home = std::getenv("CAIRNSTONE_HOME")) return fs::path(home);
  if (auto base = util::known_folder(util::KnownFolder::kLocalAppData)) return *base / "Cairnstone";
  return fs::path(".") / "Cairnstone";
}

Result<DbConnection> open_database(const fs::path& dir) { return open_database_with(dir, {}); }

Result<DbConnection> open_database_with(const fs::path& dir, const OpenOptions& options) {
  CAIRN_CHECK(create_folder(dir));
  const fs::path file = dir / "cairn.db";
  CAIRN_TRY(DbConnection conn,
            sql::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  CAIRN_CHECK(conn.wait_when_busy(std::chrono::milliseconds(options.busy_timeout_ms)));
  CAIRN_CHECK(conn.exec("PRAGMA foreign_keys=ON"));
  // Pages are read from a map of the file instead of copied in by pread: with the 2 MiB page
  // cache, the views' passes over a 100 MiB file spent about 40% of their time in pread and the
  // kernel's copy (bench/commands_bench). Writes still go through the journal as before, and the
  // map only reads what the file holds, so other processes see nothing different.
  CAIRN_CHECK(conn.exec(fmt::format("PRAGMA mmap_size={}", kMapBytes)));

  const auto& scripts = options.scripts ? *options.scripts : migration_scripts();
  for (int retries = 0;; ++retries) {
    Status status = Attempt(conn, options, scripts).run();
    if (status.ok()) return conn;
    // A failed COMMIT leaves its transaction open (SQLite keeps it after SQLITE_BUSY). Without this
    // rollback the next attempt would read its own uncommitted version, report success and hand out
    // a connection still holding the write lock.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    if (!is_busy(status.error()) || retries >= options.max_retries) {
      return std::move(status).error();
    }
    if (options.between_attempts) {
      options.between_attempts();
    } else {
      std::this_thread::sleep_for(kRetrySleep);
    }
  }
}

fs::path data_dir_of(const DbConnection& conn) {
  std::string name = conn.filename();
  if (!name.empty() && util::is_valid_utf8(name)) {
    fs::path parent = fs::path(name).parent_path();
    if (!parent.empty()) return parent;
  }
  return resolve_data_dir();
}

Result<PragmaWhileAlive> PragmaWhileAlive::begin(DbConnection& conn, std::string_view name,
                                                 int64_t value,
                                                 const std::function<bool(int64_t)>& keep) {
  CAIRN_TRY(int64_t previous, conn.query_row(fmt::format("PRAGMA {}", name),
                                             [](const sql::Row& r) { return r.get_int(0); }));
  if (keep(previous)) return PragmaWhileAlive(nullptr, name, previous);
  CAIRN_CHECK(conn.exec(fmt::format("PRAGMA {}={}", name, value)));
  return PragmaWhileAlive(&conn, name, previous);
}

PragmaWhileAlive::~PragmaWhileAlive() {
  if (conn_) (void)conn_->exec(fmt::format("PRAGMA {}={}", name_, previous_));
}

Result<PragmaWhileAlive> wider_page_cache(DbConnection& conn, int64_t kib) {
  CAIRN_TRY(int64_t page_size,
            conn.query_row("PRAGMA page_size", [](const sql::Row& r) { return r.get_int(0); }));
  // A negative setting is a size in KiB, a positive one a count of pages.
  return PragmaWhileAlive::begin(conn, "cache_size", -kib, [&](int64_t previous) {
    return (previous < 0 ? -previous : previous * page_size / 1024) >= kib;
  });
}

Result<RelaxedSync> RelaxedSync::begin(DbConnection& conn) {
  CAIRN_TRY(int64_t previous,
            conn.query_row("PRAGMA synchronous", [](const sql::Row& r) { return r.get_int(0); }));
  if (previous > 1) CAIRN_CHECK(conn.exec("PRAGMA synchronous=NORMAL"));
  return RelaxedSync(&conn, previous);
}

RelaxedSync::~RelaxedSync() {
  if (conn_ && previous_ > 1) (void)conn_->exec(fmt::format("PRAGMA synchronous={}", previous_));
}

TableWrites::TableWrites(DbConnection& conn, std::vector<std::string> tables)
    : conn_(conn), tables_(std::move(tables)) {
  sqlite3_update_hook(
      conn_.handle(),
      [](void* self, int op, const char* db, const char* table, sqlite3_int64 rowid) {
        on_change(self, op, db, table, rowid);
      },
      this);
}

TableWrites::~TableWrites() { sqlite3_update_hook(conn_.handle(), nullptr, nullptr); }

void TableWrites::on_change(void* self, int, const char* db, const char* table, int64_t) {
  auto* me = static_cast<TableWrites*>(self);
  if (std::strcmp(db, "main") != 0) return;
  for (const std::string& name : me->tables_) {
    if (name == table) {
      ++me->count_;
      return;
    }
  }
}

}  // namespace cairn::store
