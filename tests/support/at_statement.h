// Calls back when a connection starts statements of a given text: the moment another process
// would write, made repeatable.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/store/db.h"

namespace cairn::testing {

// Calls `act` with its count (1, 2, ...) each time the connection starts a statement whose text
// begins with `prefix`.
class AtStatement {
 public:
  AtStatement(store::DbConnection& conn, std::string prefix, std::function<void(int)> act)
      : conn_(conn), prefix_(std::move(prefix)), act_(std::move(act)) {
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &AtStatement::on_statement, this);
  }
  ~AtStatement() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  AtStatement(const AtStatement&) = delete;
  AtStatement& operator=(const AtStatement&) = delete;
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* me = static_cast<AtStatement*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with(me->prefix_)) me->act_(++me->count_);
    return 0;
  }
  store::DbConnection& conn_;
  std::string prefix_;
  std::function<void(int)> act_;
  int count_ = 0;
};

}  // namespace cairn::testing
