// Ends the statements a dropped call is stepping: while a StopReads lives, a statement on any of
// its connections fails with SQLITE_INTERRUPT ("interrupted") at its next look once the flag is
// set, so a scan of 50,000 rows the page no longer waits for ends within a few thousand of SQLite's
// steps instead of running to its end beside the calls the page does wait for.
//
// It works through SQLite's progress handler, which the connection calls every kStepsPerLook
// virtual machine steps of a statement, rather than sqlite3_interrupt: an interrupt from the
// dropping thread would have to know which connections the call holds at that instant, and one
// given back meanwhile would stop another call's statement. The handler belongs to the connection
// for the object's life and is taken off on the way out, before the connection is given back.
//
// Only for reads: a write stopped this way would end its statement halfway through a unit.
// Requires: no other progress handler on these connections; each connection used by one thread at
// a time, as always.
#pragma once

#include <span>
#include <vector>

#include "core/store/db.h"
#include "core/util/stop_flag.h"

namespace cairn::store {

// SQLite's steps between two looks at the flag: a look is one load of an atomic, and 1,000 steps
// are some tens of microseconds of a scan.
inline constexpr int kStepsPerLook = 1000;

class StopReads {
 public:
  // Nothing is installed when `flag` is null.
  StopReads(std::span<DbConnection* const> conns, const util::StopFlag* flag);
  StopReads(DbConnection& conn, const util::StopFlag* flag);
  ~StopReads();
  StopReads(const StopReads&) = delete;
  StopReads& operator=(const StopReads&) = delete;

 private:
  void install(std::span<DbConnection* const> conns, const util::StopFlag* flag);
  std::vector<DbConnection*> conns_;
};

}  // namespace cairn::store
