// Another process writing cairn.db at the worst moment, made repeatable: when a chosen statement of
// the connection under test starts, a second connection to the same file commits a settings row
// (or the statements it is given).
//
// This is what the sibling's hooks do at any time. A unit that began with a read in WAL mode cannot
// write once someone else has committed after its read (SQLITE_BUSY_SNAPSHOT, which no busy timeout
// waits out), so such a unit fails here at once. The rival has no busy timeout of its own: when the
// connection under test already holds the write lock, the rival is refused at once instead of
// waiting for a lock that its own thread holds. It writes once, at the first matching statement.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/store/sqlite.h"

namespace cairn::testing {

class RivalWriter {
 public:
  // At the first statement that changes the database (transaction control and pragmas aside).
  static constexpr std::string_view kFirstWrite = "";

  // `statement`: the start of the statement text (white space before it ignored) at which the
  // rival writes, or kFirstWrite; `write`: what the rival runs then.
  RivalWriter(sql::Connection& conn, std::string_view statement,
              std::string_view write =
                  "INSERT OR REPLACE INTO settings (key, value) VALUES ('rival_write', 'x')")
      : conn_(conn), statement_(statement), write_(write) {
    auto rival = sql::Connection::open(conn.filename(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!rival.ok()) {
      std::fprintf(stderr, "rival connection: %s\n", rival.error().text().c_str());
      std::abort();
    }
    rival_ = std::move(*rival);
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &RivalWriter::on_statement, this);
  }
  ~RivalWriter() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  RivalWriter(const RivalWriter&) = delete;
  RivalWriter& operator=(const RivalWriter&) = delete;

  // Whether the statement came; whether the rival's write then went through.
  bool fired() const { return fired_; }
  bool committed() const { return committed_; }

 private:
  static bool starts_with(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && std::string_view(text.data(), word.size()) == word;
  }

  bool matches(sqlite3_stmt* stmt) const {
    const char* sql = sqlite3_sql(stmt);
    std::string_view text = sql ? sql : "";
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    if (!statement_.empty()) return starts_with(text, statement_);
    if (sqlite3_stmt_readonly(stmt)) return false;
    for (std::string_view control : {"BEGIN", "SAVEPOINT", "RELEASE", "COMMIT", "ROLLBACK",
                                     "END", "PRAGMA"}) {
      if (starts_with(text, control)) return false;
    }
    return true;
  }

  static int on_statement(unsigned, void* self_ptr, void* stmt, void*) {
    auto* self = static_cast<RivalWriter*>(self_ptr);
    if (self->fired_ || !self->matches(static_cast<sqlite3_stmt*>(stmt))) return 0;
    self->fired_ = true;
    self->committed_ = self->rival_.exec(self->write_).ok();
    return 0;
  }

  sql::Connection& conn_;
  std::string statement_;
  std::string write_;
  sql::Connection rival_;
  bool fired_ = false;
  bool committed_ = false;
};

}  // namespace cairn::testing
